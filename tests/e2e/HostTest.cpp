// The command-line host on the VST3 module built in this tree.
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include "support/RunCommand.h"
#include "support/TypedGainTexts.h"

namespace
{
using Run = velmora::test::CommandRun;

// Every check runs the built host once with this whole argument string and reads back the exit
// status and printed output. Paths in the string are single-quoted by the callers so that each
// stays one argument.
Run host (const std::string& arguments) { return velmora::test::runCommand (VELMORA_HOST, arguments); }

std::string plugin()
{
    // The module path is single-quoted like the other paths the tests pass, so a path with spaces
    // still reaches the host as one argument.
    return std::string ("'") + VELMORA_VST3 + "'";
}

std::string workFile (const std::string& name)
{
    // Tests reuse the same file names on every run, which is why several of them remove their file
    // before the host writes it.
    return std::string (VELMORA_E2E_WORK_DIR) + "/" + name;
}

// Holds a parameter's texts with the "default " and "value " prefixes already cut off. bypass is
// set when any field after the fourth reads "(bypass)".
struct ParameterLine
{
    std::string name, defaultText, valueText;
    bool bypass = false;
};

// The host prints one "index<TAB>name<TAB>default x<TAB>value y[...]" line per parameter.
std::vector<ParameterLine> parametersIn (const std::string& output)
{
    std::vector<ParameterLine> lines;
    std::istringstream in (output);
    std::string line;
    while (std::getline (in, line))
    {
        std::vector<std::string> fields;
        std::istringstream fieldStream (line);
        std::string field;
        while (std::getline (fieldStream, field, '\t'))
            fields.push_back (field);
        // A line counts only if it has at least four tab-separated fields and its first field
        // equals the number of lines taken so far. Indices must therefore run 0, 1, 2… without a
        // gap. Other output such as "latency:" or "channels:" is skipped, and after a missing
        // index no later line is taken.
        if (fields.size() < 4 || fields[0] != std::to_string (lines.size()))
            continue;
        // substr (8) drops the 8 characters of "default " and substr (6) the 6 of "value ". A
        // field shorter than its prefix makes substr throw std::out_of_range.
        ParameterLine parameter { fields[1], fields[2].substr (8), fields[3].substr (6) };
        for (size_t i = 4; i < fields.size(); ++i)
            parameter.bypass |= fields[i] == "(bypass)";
        lines.push_back (parameter);
    }
    return lines;
}

// All fields stay zero when the file is not RIFF/WAVE or has no fmt chunk. Callers compare against
// these zeros.
struct WavFormat
{
    int format = 0, channels = 0, sampleRate = 0, bits = 0;
    long frames = 0;
};

WavFormat readWavFormat (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (file)), {});
    // These read little-endian values straight from bytes without bounds checks, so every offset
    // passed in must lie inside the file.
    auto u16 = [&] (size_t at) { return bytes[at] | (bytes[at + 1] << 8); };
    auto u32 = [&] (size_t at) { return static_cast<uint32_t> (u16 (at) | (u16 (at + 2) << 16)); };

    WavFormat wav;
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        return wav;
    // Walks the chunks after the 12-byte RIFF header. Each chunk is an 8-byte id and size followed
    // by its body, padded to an even length. For example, a 17-byte chunk advances at by 8 + 18 =
    // 26. The loop stops once fewer than 8 bytes remain.
    for (size_t at = 12; at + 8 <= bytes.size(); at += 8 + ((u32 (at + 4) + 1) & ~1u))
    {
        const std::string id (bytes.begin() + (long) at, bytes.begin() + (long) at + 4);
        // A "data" chunk is only measured after a fmt chunk has set channels. Its frame count is
        // the byte size divided by the frame size: a stereo 32-bit file with 176400 data bytes
        // gives 176400 / (2 * 32 / 8) = 22050 frames.
        if (id == "fmt ")
        {
            // These are the standard fmt offsets: format tag at +8, channel count at +10, sample
            // rate at +12, and bits per sample at +22, past the byte rate and block align.
            wav.format = u16 (at + 8);
            wav.channels = u16 (at + 10);
            wav.sampleRate = (int) u32 (at + 12);
            wav.bits = u16 (at + 22);
        }
        else if (id == "data" && wav.channels > 0)
            wav.frames = (long) u32 (at + 4) / (wav.channels * wav.bits / 8);
    }
    return wav;
}

// Channels of a 32-bit float WAV file (the format the host writes).
std::vector<std::vector<float>> readWavSamples (const std::string& path)
{
    // The header comes from readWavFormat, and the file is read a second time here for the sample
    // bytes.
    const auto wav = readWavFormat (path);
    std::ifstream file (path, std::ios::binary);
    std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (file)), {});
    std::vector<std::vector<float>> channels;
    // Only format tag 3 (IEEE float) with 32 bits is read. Any other file gives an empty vector,
    // which the callers' size checks then reject.
    if (wav.format != 3 || wav.bits != 32)
        return channels;
    // The sample bytes are found at the first occurrence of the text "data" in the file. The 8
    // bytes of that chunk's id and size are skipped below.
    const auto dataAt = std::string (bytes.begin(), bytes.end()).find ("data");
    channels.assign ((size_t) wav.channels, std::vector<float> ((size_t) wav.frames));
    const auto* samples = bytes.data() + dataAt + 8;
    // The samples are interleaved. Frame i of channel c sits at byte 4 * (i * channels + c), so in
    // a stereo file frame 3 of channel 1 starts 28 bytes in. memcpy copies the 4 bytes into the
    // float without an aligned load.
    for (long i = 0; i < wav.frames; ++i)
        for (int c = 0; c < wav.channels; ++c)
            std::memcpy (&channels[(size_t) c][(size_t) i], samples + 4 * ((size_t) i * (size_t) wav.channels + (size_t) c), 4);
    return channels;
}

// Writes a 32-bit float WAV. channels must not be empty, because front() is read, and every
// channel is read for as many frames as the first one has.
void writeWavSamples (const std::string& path, const std::vector<std::vector<float>>& channels, int sampleRate)
{
    const auto numChannels = (uint32_t) channels.size();
    const auto frames = (uint32_t) channels.front().size();
    const uint32_t dataBytes = frames * numChannels * 4;
    std::ofstream file (path, std::ios::binary);
    // These write values in the machine's own byte order, which matches the little-endian WAV
    // layout on little-endian machines.
    auto u32 = [&] (uint32_t v) { file.write (reinterpret_cast<const char*> (&v), 4); };
    auto u16 = [&] (uint16_t v) { file.write (reinterpret_cast<const char*> (&v), 2); };
    file.write ("RIFF", 4);
    // The RIFF size counts everything after this field: 4 bytes for "WAVE", 8 + 16 for the fmt
    // chunk and 8 for the data header make 36, plus the samples.
    u32 (36 + dataBytes);
    file.write ("WAVE", 4);
    file.write ("fmt ", 4);
    u32 (16);
    u16 (3);
    u16 ((uint16_t) numChannels);
    u32 ((uint32_t) sampleRate);
    // For 44100 Hz stereo this writes a byte rate of 44100 * 2 * 4 = 352800 and a block align of
    // 8.
    u32 ((uint32_t) sampleRate * numChannels * 4);
    u16 ((uint16_t) (numChannels * 4));
    u16 (32);
    file.write ("data", 4);
    u32 (dataBytes);
    // Frames are written one after another, each holding one sample per channel in channel order,
    // which is the layout readWavSamples expects.
    for (uint32_t i = 0; i < frames; ++i)
        for (const auto& channel : channels)
            file.write (reinterpret_cast<const char*> (&channel[i]), 4);
}

struct ValueText
{
    // The position in the host's parameter list, 0-based as the host numbers it.
    size_t index;
    const char* value;
};

// The current value texts the host printed for the given parameter indices.
void expectValueTexts (const std::string& output, std::initializer_list<ValueText> expected)
{
    const auto parameters = parametersIn (output);
    // 22 lines means the 21 named parameters plus the wrapper's bypass. An ASSERT inside this
    // helper only returns from the helper, so the calling test goes on.
    ASSERT_EQ (parameters.size(), 22u) << output;
    for (const auto& e : expected)
        EXPECT_EQ (parameters[e.index].valueText, e.value) << parameters[e.index].name;
}

int latencyIn (const std::string& output)
{
    const auto at = output.find ("latency: ");
    // Returns -1 when the output has no latency line. atoi reads the digits after the 9-character
    // "latency: " and yields 0 if none follow.
    return at == std::string::npos ? -1 : std::atoi (output.c_str() + at + 9);
}

// clang-format off
const char* const parameterNames[] = {
    "Band 1 Freq (Low)", "Band 1 Gain (Low)", "Band 1 Shelf", "Band 2 Freq (Mid)", "Band 2 Gain (Mid)",
    "Band 3 Freq (High)", "Band 3 Gain (High)", "Band 3 Shelf", "Bandpass Filter", "EQ In",
    "Band 1 Freq R (Low)", "Band 1 Gain R (Low)", "Band 1 Shelf R", "Band 2 Freq R (Mid)", "Band 2 Gain R (Mid)",
    "Band 3 Freq R (High)", "Band 3 Gain R (High)", "Band 3 Shelf R", "Stereo Mode", "Input", "Output",
};
// clang-format on
} // namespace

TEST (HostEndToEnd, ListsTheParametersInHostOrderAndTheWrappersBypass)
{
    const auto run = host ("info " + plugin());
    ASSERT_EQ (run.status, 0) << run.output;
    EXPECT_NE (run.output.find ("plug-in: Velmora by Tarnwick, version 1.0.1 (Fx|EQ)"), std::string::npos) << run.output;
    // Only a positive latency is required here. The exact values per rate are checked in
    // ReportsTheLatencyOfEachRate.
    EXPECT_GT (latencyIn (run.output), 0) << run.output;
    EXPECT_NE (run.output.find ("tail: 0.7 s"), std::string::npos);
    // Validators fail a program without a name.
    EXPECT_NE (run.output.find ("program 0: Default\n"), std::string::npos) << run.output;

    const auto parameters = parametersIn (run.output);
    // Besides the 21 names in parameterNames, the host must list exactly one more parameter, and
    // the last line must be the bypass.
    ASSERT_EQ (parameters.size(), std::size (parameterNames) + 1) << run.output;
    for (size_t i = 0; i < std::size (parameterNames); ++i)
    {
        EXPECT_EQ (parameters[i].name, parameterNames[i]);
        EXPECT_FALSE (parameters[i].bypass);
    }
    EXPECT_TRUE (parameters.back().bypass);
    // Index 3 is "Band 2 Freq (Mid)" and index 18 is "Stereo Mode", so this checks one numeric and
    // one choice default text.
    EXPECT_EQ (parameters[3].defaultText, "1.5 kHz");
    EXPECT_EQ (parameters[18].defaultText, "Stereo");
}

TEST (HostEndToEnd, StateSavedByOneInstanceRestoresIntoAnother)
{
    const auto state = workFile ("state.bin");
    // Removing the file first means a stale state from an earlier run cannot make the load below
    // pass.
    std::remove (state.c_str());
    // --set takes a parameter name or its index: "20=-4.5" sets index 20, which is Output.
    const auto first = host ("info " + plugin() + " --set 'Band 1 Gain (Low)=+6 dB' --set 'Band 3 Freq R (High)=20 kHz'"
                                                  " --set 'Stereo Mode=Mid/Side' --set 'EQ In=Off' --set 20=-4.5 --save-state '"
                             + state + "'");
    ASSERT_EQ (first.status, 0) << first.output;

    // The second instance loads the state as mono, yet still lists all 22 parameters including the
    // right-channel ones. Indices 0 and 19 were never set, so they must keep their default texts
    // after the load.
    const auto second = host ("info " + plugin() + " --channels 1 --load-state '" + state + "'");
    ASSERT_EQ (second.status, 0) << second.output;
    // clang-format off
    expectValueTexts (second.output, { { 1, "+6 dB" }, { 15, "20 kHz" }, { 18, "Mid/Side" }, { 9, "Off" }, { 20, "-4.5" },
                                       { 0, "200 Hz" }, { 19, "0.0" } });
    // clang-format on
}

TEST (HostEndToEnd, MonoAndStereoLoad)
{
    for (const auto* channels : { "1", "2" })
    {
        const auto run = host ("info " + plugin() + " --channels " + channels);
        ASSERT_EQ (run.status, 0) << run.output;
        const auto expected = std::string ("channels: ") + channels + " in, " + channels + " out";
        EXPECT_NE (run.output.find (expected), std::string::npos) << run.output;
    }
}

TEST (HostEndToEnd, RendersGeneratedAndFileInput)
{
    const auto generated = workFile ("generated.wav");
    const auto rendered = workFile ("rendered.wav");
    // 0.5 s at 44100 Hz is 22050 frames. A block of 100 does not divide that (220.5 blocks), so
    // the host must also render a final partial block.
    const auto first = host ("render " + plugin() + " --generate sine --seconds 0.5 --rate 44100 --block 100 --out '" + generated + "'");
    ASSERT_EQ (first.status, 0) << first.output;
    const auto a = readWavFormat (generated);
    EXPECT_EQ (a.channels, 2);
    EXPECT_EQ (a.sampleRate, 44100);
    EXPECT_EQ (a.frames, 22050);

    // The input is the stereo file just generated, rendered as mono with blocks of 333. 22050 /
    // 333 again leaves a partial last block, and the frame count must still be 22050.
    const auto second = host ("render " + plugin() + " --in '" + generated + "' --channels 1 --block 333 --bypass --out '" + rendered + "'");
    ASSERT_EQ (second.status, 0) << second.output;
    EXPECT_NE (second.output.find ("bypassed"), std::string::npos);
    EXPECT_NE (second.output.find ("channels: 1 in, 1 out"), std::string::npos);
    const auto b = readWavFormat (rendered);
    EXPECT_EQ (b.channels, 1);
    EXPECT_EQ (b.sampleRate, 44100); // taken from the input file
    EXPECT_EQ (b.frames, 22050);
}

TEST (HostEndToEnd, RefusesWhatItCannotDo)
{
    // The three refusals are an unknown parameter name, a module path that does not exist, and a
    // render with no --out file.
    EXPECT_NE (host ("info " + plugin() + " --set 'No Such Parameter=1'").status, 0);
    EXPECT_NE (host ("info /nonexistent/Velmora.vst3").status, 0);
    EXPECT_NE (host ("render " + plugin() + " --generate sine").status, 0);

    const auto help = host ("--help");
    EXPECT_EQ (help.status, 0) << help.output;
    EXPECT_NE (help.output.find ("usage:"), std::string::npos) << help.output;
}

TEST (HostEndToEnd, SetsTypedValuesAndRefusesTextNamingNoStep)
{
    // Typed as people type them; "Stereo Mode=stereo" names the value it already has.
    const auto run = host ("info " + plugin() + " --set 'Band 2 Gain (Mid)=6 dB' --set 'Band 2 Freq (Mid)=3k'"
                                                " --set 'Band 1 Gain (Low)=-6' --set 'Band 3 Freq (High)=20000 Hz' --set 'Band 1 Shelf=on'"
                                                " --set 'Stereo Mode=stereo'");
    ASSERT_EQ (run.status, 0) << run.output;
    expectValueTexts (run.output, { { 4, "+6 dB" }, { 3, "3 kHz" }, { 1, "-6 dB" }, { 5, "20 kHz" }, { 2, "On" }, { 18, "Stereo" } });

    // Refused whether the parameter stands on its first step or elsewhere.
    const struct
    {
        // The --set argument as typed on the command line.
        const char* set;
        // A fragment of the list of valid texts that the host must print when it refuses.
        const char* listed;
    } refusedCases[] = {
        { "Stereo Mode=bogus", "\"Dual Mono\", \"Stereo\", \"Mid/Side\"" },
        { "Band 1 Shelf=maybe", "\"Off\", \"On\"" },
        { "Band 2 Gain (Mid)=5 dB", "\"-12 dB\", \"-9 dB\"" },
        { "Band 2 Freq (Mid)=1500 dB", "\"1.5 kHz\"" },
    };
    // The first case starts from the default "Stereo" and the second from "Off", which are the
    // "elsewhere" and "first step" of the comment above.
    for (const auto& c : refusedCases)
    {
        const auto refusedRun = host ("info " + plugin() + " --set '" + c.set + "'");
        EXPECT_NE (refusedRun.status, 0) << c.set;
        EXPECT_NE (refusedRun.output.find (c.listed), std::string::npos) << refusedRun.output;
        // No parameter lines in the output shows the host stopped before listing anything.
        EXPECT_TRUE (parametersIn (refusedRun.output).empty()) << refusedRun.output;
    }
}

TEST (HostEndToEnd, SetsTypedGainsAndRefusesTextWithoutANumber)
{
    // Each case in the support table gives a text, whether it names a gain, and the decibels it
    // should set.
    for (const auto& c : velmora::test::typedGainTexts)
    {
        SCOPED_TRACE (std::string ("Output <- \"") + c.text + "\"");
        const auto run = host ("info " + plugin() + " --set 'Output=" + c.text + "'");
        if (c.named)
        {
            ASSERT_EQ (run.status, 0) << run.output;
            char expected[32];
            // The host's Output texts are compared in one-decimal form, so -4.5 becomes "-4.5" and
            // 0 becomes "0.0".
            std::snprintf (expected, sizeof (expected), "%.1f", c.decibels);
            expectValueTexts (run.output, { { 20, expected } });
        }
        else
        {
            EXPECT_NE (run.status, 0) << run.output;
            EXPECT_NE (run.output.find ("is not a value of Output; it takes a number from -18.0 to 18.0 dB"), std::string::npos)
                << run.output;
            EXPECT_TRUE (parametersIn (run.output).empty()) << run.output;
        }
    }
}

TEST (HostEndToEnd, SaysSoWhenThePluginRefusesAState)
{
    const auto junk = workFile ("junk-state.bin");
    {
        // The inner scope closes the stream, so the bytes are on disk before the host reads the
        // file.
        std::ofstream file (junk, std::ios::binary);
        file << "not a state of any plug-in";
    }
    const auto refusedRun = host ("info " + plugin() + " --load-state '" + junk + "'");
    EXPECT_NE (refusedRun.status, 0) << refusedRun.output;
    EXPECT_NE (refusedRun.output.find ("refused"), std::string::npos) << refusedRun.output;

    // A state equal to the fresh one is no refusal.
    const auto fresh = workFile ("fresh-state.bin");
    // Saving the untouched state and loading it back must succeed, so refusal depends on what the
    // bytes are and not on whether loading changes anything.
    std::remove (fresh.c_str());
    ASSERT_EQ (host ("info " + plugin() + " --save-state '" + fresh + "'").status, 0);
    const auto again = host ("info " + plugin() + " --load-state '" + fresh + "'");
    EXPECT_EQ (again.status, 0) << again.output;
}

TEST (HostEndToEnd, ReportsTheLatencyOfEachRate)
{
    // Without the embedded neural model the physics stage is 11 model-rate samples shorter.
    struct Case
    {
        const char* rate;
        const char* block;
        int withModel, withoutModel;
    };
    // clang-format off
    const Case cases[] = {
        { "48000", "512", 95, 84 },    { "48000.4", "512", 95, 84 },  { "48000.6", "512", 194, 183 },
        { "44100", "512", 180, 170 },  { "44100", "1", 180, 170 },    { "88200", "512", 340, 320 },
        { "96000", "512", 369, 347 },  { "192000", "512", 719, 675 }, { "32000", "512", 136, 128 },
    };
    // clang-format on
    const bool withModel = latencyIn (host ("info " + plugin()).output) == 95;
    for (const auto& c : cases)
    {
        const auto run = host ("info " + plugin() + " --rate " + c.rate + " --block " + c.block);
        ASSERT_EQ (run.status, 0) << run.output;
        // The table holds different values for "48000.4" and "48000.6", so the host must not treat
        // every fractional rate alike. The two 44100 rows show that block size 1 and 512 report
        // the same latency.
        EXPECT_EQ (latencyIn (run.output), withModel ? c.withModel : c.withoutModel) << c.rate << " Hz, block " << c.block;
    }
}

TEST (HostEndToEnd, ImpulsePeaksAtTheReportedLatency)
{
    for (const char* rate : { "44100", "48000", "96000" })
    {
        const auto out = workFile (std::string ("impulse-") + rate + ".wav");
        const auto run = host ("render " + plugin() + " --generate impulse --level -6 --seconds 0.2 --rate " + rate + " --out '" + out + "'");
        ASSERT_EQ (run.status, 0) << run.output;
        const auto channels = readWavSamples (out);
        ASSERT_EQ (channels.size(), 2u);
        for (const auto& x : channels)
        {
            // Gives the index of the largest absolute sample. max_element returns the first of
            // equal maxima, and the peak must lie within one sample of the reported latency.
            const auto peak = std::max_element (x.begin(), x.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }) - x.begin();
            EXPECT_NEAR ((double) peak, latencyIn (run.output), 1.0) << rate << " Hz";
        }
    }
}

TEST (HostEndToEnd, BypassGivesTheInputDelayedByTheLatency)
{
    const int rate = 44100;
    std::vector<std::vector<float>> input (2, std::vector<float> (8192));
    uint32_t seed = 12345;
    for (auto& channel : input)
        for (auto& x : channel)
        {
            // A linear congruential generator with a fixed seed, so the input is the same on every
            // run.
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits divided by 2^24 give [0, 1). Shifting by 0.5 and scaling by 0.8
            // gives samples in [-0.4, 0.4).
            x = ((float) (seed >> 8) / 16777216.0f - 0.5f) * 0.8f;
        }
    const auto in = workFile ("bypass-in.wav");
    const auto out = workFile ("bypass-out.wav");
    writeWavSamples (in, input, rate);

    // The Mid gain and Input (index 19) are set even though the render is bypassed. These settings
    // must not change the output.
    const auto run = host ("render " + plugin() + " --in '" + in + "' --bypass --set 'Band 2 Gain (Mid)=+9 dB' --set 19=6 --block 256 --out '" + out + "'");
    ASSERT_EQ (run.status, 0) << run.output;
    const int latency = latencyIn (run.output);
    const auto output = readWavSamples (out);
    ASSERT_EQ (output.size(), 2u);
    // At 44100 Hz this is ceil(441) = 441 samples. Comparison starts at the later of this and the
    // latency, and from there each output sample must equal the input sample latency frames
    // earlier, within 1e-6.
    const int fadeEnd = (int) std::ceil (0.01 * rate);
    for (size_t c = 0; c < 2; ++c)
        for (int i = std::max (latency, fadeEnd); i < 8192; ++i)
            ASSERT_NEAR (output[c][(size_t) i], input[c][(size_t) (i - latency)], 1e-6f) << "channel " << c << " at " << i;
}

namespace
{
// Width and height from a PNG file's header, or 0 x 0.
std::pair<uint32_t, uint32_t> pngSize (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (file)), {});
    const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    // The 24 bytes needed are the 8-byte signature, the first chunk's 4-byte length and "IHDR"
    // type, and the 4-byte width and 4-byte height.
    if (bytes.size() < 24 || std::memcmp (bytes.data(), signature, 8) != 0 || std::memcmp (bytes.data() + 12, "IHDR", 4) != 0)
        return {};
    // PNG stores integers big-endian, unlike the WAV readers above. The width is at byte 16 and
    // the height at byte 20.
    auto u32 = [&] (size_t at) { return (uint32_t) bytes[at] << 24 | (uint32_t) bytes[at + 1] << 16 | (uint32_t) bytes[at + 2] << 8 | bytes[at + 3]; };
    return { u32 (16), u32 (20) };
}
} // namespace

// On Linux it needs an X display with a window manager (the e2e_screenshot test starts both).
TEST (HostScreenshot, MonoAndStereoEditors)
{
#ifndef _WIN32
    // Without a display the editor cannot be opened, so the test is skipped rather than failed.
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";
#endif

    struct Case
    {
        const char* name;
        std::string options;
        uint32_t width, height;
    };
    const Case cases[] = {
        { "mono", "--channels 1 --set 'Band 2 Gain (Mid)=+9 dB'", 178, 660 },
        { "stereo", "--channels 2 --set 'Stereo Mode=Mid/Side'", 359, 660 },
        // JUCE's VST3 client checks a host's size against the limits only; the strip then centres.
        { "stereo-taller", "--channels 2 --size 359x800", 359, 800 },
        { "stereo-below-limits", "--channels 2 --size 100x100", 242, 458 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto png = workFile (std::string ("editor-") + c.name + ".png");
        // The stale picture is removed so that the size check reads only this run's file.
        std::remove (png.c_str());
        const auto run = host ("screenshot " + plugin() + " " + c.options + " --out '" + png + "'");
        ASSERT_EQ (run.status, 0) << run.output;
        // The host must print the size it gave the editor, and the PNG must carry the same width
        // and height.
        EXPECT_NE (run.output.find ("editor " + std::to_string (c.width) + " x " + std::to_string (c.height)), std::string::npos)
            << run.output;
        EXPECT_EQ (pngSize (png), std::make_pair (c.width, c.height));
    }
    EXPECT_NE (host ("screenshot " + plugin() + " --channels 1").status, 0) << "needs --out";
    // "--size 12" has no "x" and no height, so the host must refuse it.
    EXPECT_NE (host ("screenshot " + plugin() + " --size 12 --out x.png").status, 0);
}
