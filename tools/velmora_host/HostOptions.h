#pragma once

#include <juce_core/juce_core.h>

namespace velmora::host
{
// What one invocation of the host asks for, read from the command line.
struct HostOptions
{
    enum class Command
    {
        info,
        render,
        screenshot
    };

    Command command = Command::info;
    juce::File plugin;
    double sampleRate = 48000.0;
    bool rateGiven = false;
    int blockSize = 512;
    int channels = 2;
    juce::StringPairArray parameterTexts; // key (index or name) -> text
    juce::StringArray parameterOrder;     // keys in the order given
    bool bypass = false;
    juce::File loadState, saveState;

    juce::File inputFile, outputFile;
    int editorWidth = 0, editorHeight = 0; // 0: the editor's own size
    juce::String generator;                // "sine", "noise", "impulse", "silence"
    double seconds = 1.0;
    double frequency = 1000.0;
    double levelDb = -12.0;

    // Fills `options` from the arguments after the program name; returns an error text or "".
    static juce::String parse (const juce::StringArray& args, HostOptions& options);
    static juce::String usage();
};
} // namespace velmora::host
