/*
 * Gives every model the lifecycle it shares with the others. reset stores the processing rate and
 * sizes the model through the virtual setMaxBufferSize; when warmUpOnReset is set, it then calls
 * warmUp, which pushes zero blocks through the virtual process. The base process only passes
 * channels through.
 */
#include "nam/Dsp.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace nam
{
DSP::DSP (int inChannels_, int outChannels_, double expectedSampleRate_)
    : expectedSampleRate (expectedSampleRate_), inChannels (inChannels_), outChannels (outChannels_)
{
    if (inChannels_ <= 0 || outChannels_ <= 0)
        throw std::runtime_error ("Channel counts must be positive");
}

void DSP::warmUp()
{
    // Without a size, the block below would be a single frame, so the model is first sized to 4096
    // and warm-up runs in large blocks.
    if (maxBufferSize == 0)
        setMaxBufferSize (4096);

    const int samples = warmUpSampleCount();
    if (samples <= 0)
        return;

    const int block = maxBufferSize >= 2 ? maxBufferSize : 1;
    std::vector<std::vector<double>> inputData ((size_t) inChannels, std::vector<double> ((size_t) block, 0.0));
    std::vector<std::vector<double>> outputData ((size_t) outChannels, std::vector<double> ((size_t) block, 0.0));
    std::vector<double*> inputPointers, outputPointers;
    for (auto& channel : inputData)
        inputPointers.push_back (channel.data());
    for (auto& channel : outputData)
        outputPointers.push_back (channel.data());

    // Only whole blocks run, so the sample count rounds up: 5000 samples with a block of 4096 run
    // two blocks, 8192 frames in all.
    for (int done = 0; done < samples; done += block)
        process (inputPointers.data(), outputPointers.data(), block);
}

// Audio thread.
void DSP::process (double** inputs, double** outputs, int numFrames)
{
    if (numFrames <= 0)
        return;

    // Channels present on both sides are copied, and the copy is skipped when processing is in
    // place; extra outputs are zeroed and extra inputs are ignored.
    const int copied = std::min (inChannels, outChannels);
    for (int c = 0; c < copied; ++c)
        if (outputs[c] != inputs[c])
            std::copy (inputs[c], inputs[c] + numFrames, outputs[c]);
    for (int c = copied; c < outChannels; ++c)
        std::fill (outputs[c], outputs[c] + numFrames, 0.0);
}

void DSP::reset (double sampleRate, int newMaxBufferSize)
{
    processingSampleRate = sampleRate;
    hasProcessingSampleRate = true;
    setMaxBufferSize (newMaxBufferSize);
    if (warmUpOnReset)
        warmUp();
}
} // namespace nam
