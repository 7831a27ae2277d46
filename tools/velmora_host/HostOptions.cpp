/*
 * Reads the host's command line into a HostOptions and checks that the combination can run. The
 * first argument picks the command and the second names the plug-in. The rest are flag and value
 * pairs read in one pass, with --bypass the only flag that takes no value. Numbers and sizes are
 * screened by readNumber and readSize, and paths are resolved against the working directory. Rules
 * that span several options are checked only after every flag is read, so flags may come in any
 * order.
 */
#include "HostOptions.h"

namespace velmora::host
{
namespace
{
bool readNumber (const juce::String& text, double& value)
{
    // Only digits, signs, points and exponent letters pass, so "48kHz" is refused while "1e3"
    // passes and reads as 1000.
    if (! text.containsOnly ("0123456789.-+eE") || text.isEmpty())
        return false;
    value = text.getDoubleValue();
    return true;
}

// "WxH" with both sides from 1 to 16384 pixels.
bool readSize (const juce::String& text, int& width, int& height)
{
    // Splitting ignores case, so "800X600" reads as 800 and 600; without an x, the whole text
    // lands in w and h is empty.
    const auto w = text.upToFirstOccurrenceOf ("x", false, true);
    const auto h = text.fromFirstOccurrenceOf ("x", false, true);
    // Allowing at most five digits keeps getIntValue far from overflow before the range test;
    // "20000x600" passes here but fails the 16384 limit.
    if (w.isEmpty() || h.isEmpty() || ! w.containsOnly ("0123456789") || ! h.containsOnly ("0123456789")
        || w.length() > 5 || h.length() > 5)
        return false;
    width = w.getIntValue();
    height = h.getIntValue();
    return width >= 1 && height >= 1 && width <= 16384 && height <= 16384;
}
} // namespace

// The defaults printed here must match the member initialisers in HostOptions, as nothing ties the
// two together.
juce::String HostOptions::usage()
{
    return "usage:\n"
           "  velmora_host info <plugin.vst3> [options]\n"
           "  velmora_host render <plugin.vst3> (--in <file.wav> | --generate sine|noise|impulse|silence)\n"
           "               --out <file.wav> [options]\n"
           "  velmora_host screenshot <plugin.vst3> --out <file.png> [--size WxH] [options]\n"
           "               opens the editor in a window (on Linux: needs an X display) and saves a picture of it\n"
           "options:\n"
           "  --rate <Hz>            sample rate (default 48000; a WAV input sets it unless given)\n"
           "  --block <samples>      block size (default 512)\n"
           "  --channels <1|2>       mono or stereo layout (default 2)\n"
           "  --set <key>=<text>     parameter by index or name, value as typed in a host: a step's text\n"
           "                         or its number (\"+6 dB\", \"6\", \"1.5k\", \"on\"), a level's number\n"
           "                         (\"-4.5\", \"+3 dB\"; beyond the range it takes the nearer end); repeatable\n"
           "  --bypass               engage the host bypass\n"
           "  --load-state <file>    restore a saved state before anything else\n"
           "  --save-state <file>    save the state at the end\n"
           "  --size <W>x<H>         ask the editor for this size before the picture (screenshot)\n"
           "  --seconds <s>          length of a generated signal (default 1)\n"
           "  --frequency <Hz>       sine frequency (default 1000)\n"
           "  --level <dBFS>         level of a generated signal (default -12)\n"
           "  --help                 print this text\n"
           "A text that names no value of a parameter, or a state the plug-in refuses, stops the\n"
           "host with an error.\n";
}

juce::String HostOptions::parse (const juce::StringArray& args, HostOptions& options)
{
    // The command and the plug-in path are positional and must come first.
    if (args.size() < 2)
        return "missing command or plug-in";

    if (args[0] == "info")
        options.command = Command::info;
    else if (args[0] == "render")
        options.command = Command::render;
    else if (args[0] == "screenshot")
        options.command = Command::screenshot;
    else
        return "unknown command: " + args[0];

    // A relative path is taken from the working directory, and an absolute one stands as given.
    options.plugin = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
    for (int i = 2; i < args.size(); ++i)
    {
        const auto& flag = args[i];
        if (flag == "--bypass")
        {
            options.bypass = true;
            continue;
        }
        // Every other flag takes the next argument as its value, which is consumed even when the
        // pair is then rejected.
        if (i + 1 >= args.size())
            return "missing value after " + flag;

        const auto value = args[++i];
        // Both the path form and the number form are worked out for every value, and each branch
        // uses the one it needs.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        double number = 0.0;
        const bool numeric = readNumber (value, number);

        // A flag matches only with a valid value, and anything else falls through to the
        // bad-option error. --block truncates, so 1.9 becomes 1. For --size, readSize both tests
        // the value and fills the editor's size.
        if (flag == "--rate" && numeric && number > 0.0)
        {
            options.sampleRate = number;
            options.rateGiven = true;
        }
        else if (flag == "--block" && numeric && number >= 1.0)
            options.blockSize = static_cast<int> (number);
        else if (flag == "--channels" && (value == "1" || value == "2"))
            options.channels = value.getIntValue();
        else if (flag == "--set" && value.containsChar ('='))
        {
            // Key and text are split at the first '=' and trimmed, so later '=' signs stay in the
            // text. A repeated key keeps its first place in parameterOrder but takes the last
            // text: --set gain=1 --set gain=2 applies 2 once.
            const auto key = value.upToFirstOccurrenceOf ("=", false, false).trim();
            options.parameterTexts.set (key, value.fromFirstOccurrenceOf ("=", false, false).trim());
            options.parameterOrder.addIfNotAlreadyThere (key);
        }
        else if (flag == "--load-state")
            options.loadState = file;
        else if (flag == "--save-state")
            options.saveState = file;
        else if (flag == "--in")
            options.inputFile = file;
        else if (flag == "--out")
            options.outputFile = file;
        else if (flag == "--generate" && juce::StringArray { "sine", "noise", "impulse", "silence" }.contains (value))
            options.generator = value;
        else if (flag == "--seconds" && numeric && number > 0.0)
            options.seconds = number;
        else if (flag == "--frequency" && numeric && number > 0.0)
            options.frequency = number;
        else if (flag == "--level" && numeric)
            options.levelDb = number;
        else if (flag == "--size" && readSize (value, options.editorWidth, options.editorHeight))
            continue;
        else
            return "bad option: " + flag + " " + value;
    }

    // This is checked after the loop, so option errors are reported first; a bundle folder counts
    // as existing.
    if (! options.plugin.exists())
        return "no such plug-in: " + options.plugin.getFullPathName();

    if (options.command == Command::render)
    {
        if (options.outputFile == juce::File())
            return "render needs --out";
        // The comparison is true when both are missing or both are given, so only exactly one
        // source passes.
        if ((options.inputFile == juce::File()) == options.generator.isEmpty())
            return "render needs exactly one of --in and --generate";
        if (options.inputFile != juce::File() && ! options.inputFile.existsAsFile())
            return "no such input: " + options.inputFile.getFullPathName();
    }

    // info needs no output file, while screenshot writes its PNG to --out.
    if (options.command == Command::screenshot && options.outputFile == juce::File())
        return "screenshot needs --out";

    // This is checked for every command, not only render.
    if (options.loadState != juce::File() && ! options.loadState.existsAsFile())
        return "no such state file: " + options.loadState.getFullPathName();

    return {};
}
} // namespace velmora::host
