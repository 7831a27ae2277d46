// velmora_host: loads a VST3 plug-in, prints what it exposes, renders audio through it and
// saves or restores its state. A test and demo tool; see HostOptions::usage.
#include "EditorPicture.h"
#include "HostOptions.h"
#include "HostedPlugin.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <iostream>

namespace
{
using velmora::host::HostedPlugin;
using velmora::host::HostOptions;

// Prints the message on standard error under the tool's name and returns 1, the exit status for
// every failure after the options were parsed.
int fail (const juce::String& message)
{
    std::cerr << "velmora_host: " << message << "\n";
    return 1;
}

// Reads the whole file into memory and shapes it to the requested channel count; fails when no
// registered format opens the file or when its length does not fit the int sizes that
// juce::AudioBuffer uses.
bool readWav (const juce::File& file, int channels, juce::AudioBuffer<float>& audio, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples > std::numeric_limits<int>::max())
        return false;

    const auto length = static_cast<int> (reader->lengthInSamples);
    juce::AudioBuffer<float> fileAudio (static_cast<int> (reader->numChannels), length);
    reader->read (&fileAudio, 0, length, 0, true, true);

    // A mono file feeds every channel; extra file channels are dropped.
    audio.setSize (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        audio.copyFrom (ch, 0, fileAudio, std::min (ch, fileAudio.getNumChannels() - 1), 0, length);
    rate = reader->sampleRate;
    return true;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    // createOutputStream on an existing file writes from its end, so the old file is deleted first
    // and the new WAV starts at byte 0.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    const std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, static_cast<unsigned int> (audio.getNumChannels()), 32, {}, 0));
    if (writer == nullptr)
        return false;
    // Only once a writer exists does it take the stream; if creation fails, the unique_ptr still
    // frees the stream.
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

void generate (const HostOptions& options, juce::AudioBuffer<float>& audio)
{
    // Rounds to whole samples, e.g. 2 seconds at 48000 Hz gives 96000 samples.
    const auto length = static_cast<int> (std::lround (options.seconds * options.sampleRate));
    const auto level = juce::Decibels::decibelsToGain (static_cast<float> (options.levelDb));
    audio.setSize (options.channels, length);
    audio.clear();
    // A fixed seed gives the same noise on every run, so renders can be compared file to file.
    juce::Random random (1); // the same noise on every run

    for (int i = 0; i < length; ++i)
    {
        float sample = 0.0f;
        // A generator name that none of the branches match leaves the buffer silent.
        if (options.generator == "sine")
            sample = level * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * options.frequency * i / options.sampleRate));
        else if (options.generator == "noise")
            sample = level * (2.0f * random.nextFloat() - 1.0f);
        else if (options.generator == "impulse")
            sample = i == 0 ? level : 0.0f;

        // Every channel gets the identical sample.
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            audio.setSample (ch, i, sample);
    }
}

// Builds the audio before the plug-in so that a WAV input's own rate can replace the default
// before the plug-in is constructed with it.
int run (HostOptions& options)
{
    juce::AudioBuffer<float> audio;
    if (options.command == HostOptions::Command::render)
    {
        if (options.inputFile != juce::File())
        {
            double fileRate = 0.0;
            if (! readWav (options.inputFile, options.channels, audio, fileRate))
                return fail ("cannot read " + options.inputFile.getFullPathName());
            if (! options.rateGiven)
                options.sampleRate = fileRate;
        }
        else
            generate (options, audio);
    }

    HostedPlugin plugin (options.plugin, options.sampleRate, options.blockSize);
    if (plugin.getError().isNotEmpty())
        return fail (plugin.getError());
    if (! plugin.setChannels (options.channels))
        return fail ("the plug-in refused " + juce::String (options.channels) + " channel(s)");
    // The saved state is restored before the typed parameters, so values given on the command line
    // win over the restored ones.
    if (options.loadState != juce::File())
        if (const auto error = plugin.loadState (options.loadState); error.isNotEmpty())
            return fail (error);

    // parameterOrder keeps the order the parameters were given in; the first text the plug-in
    // rejects stops the run.
    for (const auto& key : options.parameterOrder)
        if (const auto error = plugin.setParameterText (key, options.parameterTexts[key]); error.isNotEmpty())
            return fail (error);
    if (options.bypass)
        plugin.setBypass (true);

    // Runs after channels, state, parameters and bypass are set, so the plug-in is prepared with
    // its final setup.
    plugin.prepare();
    if (options.command == HostOptions::Command::render)
    {
        plugin.process (audio);
        if (! writeWav (options.outputFile, audio, options.sampleRate))
            return fail ("cannot write " + options.outputFile.getFullPathName());
        std::cout << "rendered " << audio.getNumSamples() << " samples, " << audio.getNumChannels()
                  << " channel(s) at " << options.sampleRate << " Hz in blocks of " << options.blockSize
                  << (options.bypass ? ", bypassed" : "") << ", peak "
                  << juce::Decibels::gainToDecibels (audio.getMagnitude (0, audio.getNumSamples())) << " dBFS"
                  << " -> " << options.outputFile.getFullPathName() << "\n";
    }
    else if (options.command == HostOptions::Command::screenshot)
    {
        int width = 0, height = 0;
        const auto error = velmora::host::saveEditorPicture (plugin.getInstance(), options.editorWidth,
                                                             options.editorHeight, options.outputFile, width, height);
        // Releases before checking the error, so the plug-in is released on failure too; this
        // branch returns without printing info or saving state.
        plugin.release();
        if (error.isNotEmpty())
            return fail (error);
        std::cout << "editor " << width << " x " << height << " -> " << options.outputFile.getFullPathName() << "\n";
        return 0;
    }
    else
    {
        // One silent block hands the parameter changes to the processor before its state is read.
        juce::AudioBuffer<float> silence (options.channels, options.blockSize);
        silence.clear();
        plugin.process (silence);
    }

    // Reached by render and by the remaining command.
    plugin.printInfo (std::cout);
    if (options.saveState != juce::File() && ! plugin.saveState (options.saveState))
        return fail ("cannot write state " + options.saveState.getFullPathName());
    plugin.release();
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // Sets up JUCE's message thread and GUI support for the whole run, which plug-in loading and
    // editor pictures rely on.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << HostOptions::usage();
        return 0;
    }

    HostOptions options;
    if (const auto error = HostOptions::parse (args, options); error.isNotEmpty())
    {
        std::cerr << "velmora_host: " << error << "\n\n"
                  << HostOptions::usage();
        // Exit status 2 marks an option error, apart from the 1 that fail returns.
        return 2;
    }
    return run (options);
}
