#pragma once

#include <string>
#include <vector>

// A small WAV reader and writer for the model tool: reads integer PCM (8, 16, 24, 32 bit) and
// IEEE float (32, 64 bit) files, plain or WAVE_FORMAT_EXTENSIBLE; writes 32-bit float.
namespace velmora::model_tool
{
struct WavAudio
{
    double sampleRate = 0.0;
    std::vector<std::vector<float>> channels; // [channel][frame]
};

// Throws std::runtime_error with a message naming the file and the fault.
WavAudio readWav (const std::string& path);
void writeWav (const std::string& path, const WavAudio& audio);
} // namespace velmora::model_tool
