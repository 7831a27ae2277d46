// The model tool on model files from disk: its info lines, a render that matches the engine's own
// run of the same model, and clear failures for broken files.
#include "nam/ModelLoader.h"
#include "nam/architectures/SlimmableModel.h"
#include "support/RandomSignal.h"
#include "velmora_model/Wav.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>
#include "support/RunCommand.h"

namespace
{
using velmora::model_tool::WavAudio;

using Run = velmora::test::CommandRun;

// Runs the model tool built for the tests with the given argument string; the tests read the exit
// status and the output text from the result.
Run tool (const std::string& arguments) { return velmora::test::runCommand (VELMORA_MODEL_TOOL, arguments); }

std::string workFile (const std::string& name)
{
    // Every file goes into one work directory, so tests that reuse a name, such as wavenet.nam or
    // render_out.wav, overwrite one another's files.
    return std::string (VELMORA_MODEL_TOOL_WORK_DIR) + "/" + name;
}

std::string writeText (const std::string& name, const std::string& text)
{
    const auto path = workFile (name);
    // Binary mode, so the text is written byte for byte. The temporary stream closes at the end of
    // this statement, before the path is returned, so the file is complete when the tool reads it.
    std::ofstream (path, std::ios::binary) << text;
    return path;
}

nlohmann::json readJson (const std::string& path)
{
    std::ifstream in (path);
    // A malformed file throws nlohmann's parse error, which fails the test.
    return nlohmann::json::parse (in);
}

// A gated WaveNet from the numpy reference cases, as a model file of its own.
nlohmann::json wavenetDocument()
{
    // Only the "model" member of the reference case is a model document. A sample rate is added
    // because the info test expects "expected sample rate: 48000".
    auto document = readJson (std::string (VELMORA_WAVENET_REFERENCE_DIR) + "/gated.json").at ("model");
    document["sample_rate"] = 48000;
    return document;
}

std::string wavenetFile()
{
    const auto path = workFile ("wavenet.nam");
    // Rewritten on each call, so every caller gets the same content at the same path.
    std::ofstream (path) << wavenetDocument().dump();
    return path;
}

// The engine's way of running a model: reset with warm-up, then blocks of at most `block` frames.
// With select >= 0, a width-selectable model is set to that value after the reset.
std::vector<std::vector<float>> engineRun (const nlohmann::json& document, const WavAudio& input, double rate, int block,
                                           double select = -1.0)
{
    std::unique_ptr<nam::DSP> model;
    // The model is loaded, warm-up is turned on and it is reset with the rate and block size, all
    // before any processing; the tool's output must match this run exactly.
    nam::loadModelFromJson (model, document);
    model->setWarmUpOnReset (true);
    model->reset (rate, block);
    if (select >= 0.0)
        dynamic_cast<nam::SlimmableModel&> (*model).setSlimValue (select);
    // The frame count comes from channel 0, so every input channel must be at least that long.
    const size_t frames = input.channels[0].size();
    std::vector<std::vector<double>> in (input.channels.size(), std::vector<double> ((size_t) block));
    // The output buffers are sized by the model's output channel count, which can differ from the
    // input's; the Linear case has two outputs.
    std::vector<std::vector<double>> out ((size_t) model->getOutChannels(), std::vector<double> ((size_t) block));
    std::vector<std::vector<float>> result (out.size(), std::vector<float> (frames));
    std::vector<double*> ip, op;
    for (auto& c : in)
        ip.push_back (c.data());
    for (auto& c : out)
        op.push_back (c.data());
    // The last block is shorter: 3001 frames in blocks of 512 give five full blocks and then one
    // of 441.
    for (size_t t = 0; t < frames; t += (size_t) block)
    {
        const size_t n = std::min ((size_t) block, frames - t);
        for (size_t c = 0; c < in.size(); ++c)
            for (size_t i = 0; i < n; ++i)
                in[c][i] = input.channels[c][t + i];
        model->process (ip.data(), op.data(), (int) n);
        for (size_t c = 0; c < out.size(); ++c)
            for (size_t i = 0; i < n; ++i)
                result[c][t + i] = (float) out[c][i];
    }
    return result;
}
} // namespace

TEST (ModelTool, InfoPrintsWhatTheModelHolds)
{
    auto document = wavenetDocument();
    // The loudness checks that -18.5 is printed as is, the integer output level is printed with
    // its dBu unit, and the name is printed as given.
    document["metadata"] = { { "loudness", -18.5 }, { "output_level_dbu", 12 }, { "name", "test rig" } };
    const auto path = workFile ("info_wavenet.nam");
    std::ofstream (path) << document.dump();

    const auto run = tool ("info '" + path + "'");
    ASSERT_EQ (run.status, 0) << run.output;
    EXPECT_NE (run.output.find ("architecture: WaveNet\n"), std::string::npos) << run.output;
    EXPECT_NE (run.output.find ("input channels: 1\n"), std::string::npos) << run.output;
    EXPECT_NE (run.output.find ("output channels: 1\n"), std::string::npos) << run.output;
    EXPECT_NE (run.output.find ("receptive field: "), std::string::npos) << run.output;
    EXPECT_NE (run.output.find ("expected sample rate: 48000\n"), std::string::npos) << run.output;
    EXPECT_NE (run.output.find ("loudness: -18.5\n"), std::string::npos) << run.output;
    EXPECT_NE (run.output.find ("output level: 12 dBu\n"), std::string::npos) << run.output;
    EXPECT_NE (run.output.find ("metadata name: test rig\n"), std::string::npos) << run.output;
    // The weight count the tool prints must equal the length of the document's weights array.
    EXPECT_NE (run.output.find ("weights: " + std::to_string (document["weights"].size()) + "\n"), std::string::npos)
        << run.output;
}

TEST (ModelTool, RenderMatchesTheEngineRunOfTheSameModel)
{
    WavAudio input;
    input.sampleRate = 44100.0;
    // 3001 frames is not a multiple of 512, 37 or 64, so every case ends with a short block: 441,
    // 4 and 57 frames.
    input.channels = { velmora::test::randomFloats (3001, 7, 0.5f) };
    const auto inPath = workFile ("render_in.wav");
    velmora::model_tool::writeWav (inPath, input);

    struct Case
    {
        std::string model, options;
        double rate;
        int block;
    };
    // A WaveNet, and a Linear model with two outputs trained at 44.1 kHz (resampled at 48 kHz).
    const auto linear = std::string (VELMORA_MODEL_CORPUS_DIR) + "/linear_fft.json";
    // clang-format off
    const Case cases[] = { { wavenetFile(), "", 44100.0, 512 }, { wavenetFile(), "--rate 48000 --block 37", 48000.0, 37 },
                           { linear, "", 44100.0, 512 }, { linear, "--rate 48000 --block 64", 48000.0, 64 } };
    // clang-format on
    for (const auto& c : cases)
    {
        // One output path for all cases; each render overwrites it, and it is read back before the
        // next case.
        const auto outPath = workFile ("render_out.wav");
        const auto run = tool ("render '" + c.model + "' --in '" + inPath + "' --out '" + outPath + "' " + c.options);
        ASSERT_EQ (run.status, 0) << run.output;
        const auto output = velmora::model_tool::readWav (outPath);
        // Without --rate, the output keeps the input's 44.1 kHz; with --rate 48000, it is written
        // at 48 kHz.
        EXPECT_EQ (output.sampleRate, c.rate);
        // engineRun gets the same input samples in every case; only the reset rate and the block
        // size follow the case's options.
        EXPECT_EQ (output.channels, engineRun (readJson (c.model), input, c.rate, c.block)) << c.model << " " << c.options;
    }
}

namespace
{
// Two arrays of four channels; the first may run at 2 or 4, the second only at 4.
nlohmann::json slimmableDocument()
{
    // clang-format off
    const auto array = [] (int inputs, int headSize, const nlohmann::json& widths)
    {
        // Each array has 4 channels, kernel size 2, dilations 1 and 2 and tanh. allowed_channels
        // lists the widths the array may be cut to; null leaves it fixed, which info reports as "4
        // (fixed)".
        return nlohmann::json { { "input_size", inputs }, { "condition_size", 1 }, { "channels", 4 }, { "kernel_size", 2 },
                                { "dilations", { 1, 2 } }, { "activation", "Tanh" }, { "head_size", headSize }, { "head_bias", true },
                                { "slimmable", { { "method", "slice_channels_uniform" }, { "kwargs", { { "allowed_channels", widths } } } } } };
    };
    // clang-format on
    // clang-format off
    return { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "sample_rate", 48000 },
             { "config", { { "layers", { array (1, 4, { 2, 4 }), array (4, 1, nullptr) } }, { "head_scale", 0.5 } } },
             { "weights", velmora::test::randomFloats (286, 4, 0.4f) } };
    // clang-format on
}

// A container of two submodels with max values 0.4 and 1.0: the plain WaveNet and the
// width-selectable model. It has no weights of its own, and info reports one breakpoint, 0.4.
nlohmann::json containerDocument()
{
    // clang-format off
    return { { "version", "0.5.4" }, { "architecture", "SlimmableContainer" }, { "weights", nlohmann::json::array() },
             { "config", { { "submodels", { { { "max_value", 0.4 }, { "model", wavenetDocument() } },
                                            { { "max_value", 1.0 }, { "model", slimmableDocument() } } } } } } };
    // clang-format on
}

std::string documentFile (const std::string& name, const nlohmann::json& document)
{
    const auto path = workFile (name);
    std::ofstream (path) << document.dump();
    return path;
}
} // namespace

TEST (ModelTool, WidthSelectableModels)
{
    const auto slimmable = documentFile ("slimmable.nam", slimmableDocument());
    const auto container = documentFile ("container.nam", containerDocument());

    auto run = tool ("info '" + slimmable + "'");
    ASSERT_EQ (run.status, 0) << run.output;
    EXPECT_NE (run.output.find ("layer array 0 widths: 2, 4\nlayer array 1 widths: 4 (fixed)\nselect breakpoints: 0.5\n"),
               std::string::npos)
        << run.output;
    run = tool ("info '" + container + "'");
    ASSERT_EQ (run.status, 0) << run.output;
    EXPECT_NE (run.output.find ("submodels: 2\nselect breakpoints: 0.4\n"), std::string::npos) << run.output;

    WavAudio input;
    input.sampleRate = 48000.0;
    input.channels = { velmora::test::randomFloats (1500, 9, 0.5f) };
    const auto inPath = workFile ("select_in.wav");
    velmora::model_tool::writeWav (inPath, input);
    const auto outPath = workFile ("select_out.wav");
    // Both models are rendered at select 0 and 1 and compared with engineRun at the same value,
    // which sets the selection after the reset, in blocks of 64.
    for (const auto& [path, document] : { std::pair { slimmable, slimmableDocument() }, std::pair { container, containerDocument() } })
    {
        std::vector<std::vector<float>> outputs[2];
        for (const double select : { 0.0, 1.0 })
        {
            run = tool ("render '" + path + "' --in '" + inPath + "' --out '" + outPath + "' --block 64 --select "
                        + std::to_string (select));
            ASSERT_EQ (run.status, 0) << run.output;
            const auto output = velmora::model_tool::readWav (outPath).channels;
            EXPECT_EQ (output, engineRun (document, input, 48000.0, 64, select)) << path << " " << select;
            // The output at select 0 goes into slot 0 and the output at 1 into slot 1, for the
            // check below that the two differ.
            outputs[select > 0.5 ? 1 : 0] = output;
        }
        // Equal outputs would mean --select had no effect on the rendered audio.
        EXPECT_NE (outputs[0], outputs[1]) << path;
    }

    // The paths a and b do not exist, yet the expected failure is the out-of-range select, with
    // status 2, the status these tests expect for bad arguments.
    run = tool ("render '" + slimmable + "' --in a --out b --select 1.5");
    EXPECT_EQ (run.status, 2);
    EXPECT_NE (run.output.find ("--select needs a number from 0 to 1, not '1.5'"), std::string::npos) << run.output;
    // A plain WaveNet has no selectable widths, so even a valid select value fails, with status 1
    // like the model errors.
    run = tool ("render '" + wavenetFile() + "' --in '" + inPath + "' --out '" + outPath + "' --select 0.5");
    EXPECT_EQ (run.status, 1);
    EXPECT_NE (run.output.find ("--select: the model has no selectable widths"), std::string::npos) << run.output;
}

// The LSTM, ConvNet and Sequential reference models: info shows each one's shape, and render
// matches the engine's run.
TEST (ModelTool, InfoAndRenderCoverTheLstmConvNetAndSequentialModels)
{
    struct Case
    {
        std::string name;
        std::vector<std::string> lines;
    };
    // clang-format off
    const Case cases[] = {
        { "lstm_one_layer", { "architecture: LSTM\n", "layers: 1\n", "input size: 1\n", "hidden size: 8\n" } },
        { "convnet_batchnorm", { "architecture: ConvNet\n", "input channels: 2\n", "output channels: 2\n", "channels: 3\n",
                                 "dilations: 1 3 2\n", "batchnorm: yes\n" } },
        { "sequential_lstm_convnet", { "architecture: Sequential\n", "models: 2\n", "model 0 architecture: LSTM\n",
                                       "model 0 output channels: 2\n", "model 0 hidden size: 6\n",
                                       "model 1 architecture: ConvNet\n", "model 1 dilations: 1 2\n", "weights: 0\n" } },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        // Each reference case's model is given a sample rate and written as a model file of its
        // own.
        auto document = readJson (std::string (VELMORA_MODELS_REFERENCE_DIR) + "/" + c.name + ".json").at ("model");
        document["sample_rate"] = 48000;
        const auto modelPath = workFile (c.name + ".nam");
        std::ofstream (modelPath) << document.dump();

        const auto info = tool ("info '" + modelPath + "'");
        ASSERT_EQ (info.status, 0) << info.output;
        for (const auto& line : c.lines)
            EXPECT_NE (info.output.find (line), std::string::npos) << c.name << ": " << line << info.output;

        std::unique_ptr<nam::DSP> model;
        nam::loadModelFromJson (model, document);
        WavAudio input;
        input.sampleRate = 48000.0;
        // One random channel per model input, each with its own seed, so a two-input model such as
        // the ConvNet case gets two different signals.
        for (int channel = 0; channel < model->getInChannels(); ++channel)
            input.channels.push_back (velmora::test::randomFloats (2000, 9 + (unsigned) channel, 0.5f));
        const auto inPath = workFile (c.name + "_in.wav");
        const auto outPath = workFile (c.name + "_out.wav");
        velmora::model_tool::writeWav (inPath, input);
        const auto render = tool ("render '" + modelPath + "' --in '" + inPath + "' --out '" + outPath + "' --block 64");
        ASSERT_EQ (render.status, 0) << render.output;
        // The block size of 64 here matches the --block 64 given to the tool.
        EXPECT_EQ (velmora::model_tool::readWav (outPath).channels, engineRun (document, input, 48000.0, 64)) << c.name;
    }
}

TEST (ModelTool, BrokenFilesAndArgumentsFailWithAClearMessage)
{
    const auto good = wavenetFile();
    WavAudio stereo;
    stereo.sampleRate = 48000.0;
    // Two channels of ten silent frames make a valid file, but the WaveNet takes only one input
    // channel.
    stereo.channels = { std::vector<float> (10), std::vector<float> (10) };
    const auto stereoPath = workFile ("stereo.wav");
    velmora::model_tool::writeWav (stereoPath, stereo);

    struct Case
    {
        std::string arguments;
        int status;
        std::string message;
    };
    // Status 1 covers files the tool cannot read or use; status 2 covers bad arguments and unknown
    // commands. Each case looks for a part of the message in the output.
    const Case cases[] = {
        { "info '" + writeText ("not_json.nam", "{\"version\": ") + "'", 1, "parse error" },
        { "info '" + writeText ("no_weights.nam", R"({"version":"0.5.4","architecture":"WaveNet","config":{}})") + "'", 1,
          "Corrupted model file is missing weights." },
        { "info '" + writeText ("unknown.nam", R"({"version":"0.5.4","architecture":"Nope","config":{},"weights":[]})") + "'", 1,
          "No config parser registered for architecture: Nope" },
        { "info '" + writeText ("old.nam", R"({"version":"0.4.0","architecture":"WaveNet","config":{},"weights":[]})") + "'", 1,
          "Model config is an unsupported version 0.4.0." },
        { "info '" + workFile ("missing.nam") + "'", 1, "cannot open" },
        { "render '" + good + "' --in '" + stereoPath + "' --out '" + workFile ("x.wav") + "'", 1,
          "the model takes 1 input channel(s), the file has 2" },
        { "render '" + good + "' --in '" + writeText ("bad.wav", "RIFF....WAVEjunk") + "' --out '" + workFile ("x.wav") + "'", 1,
          "no fmt chunk" },
        { "render '" + good + "' --in '" + stereoPath + "'", 2, "render needs --in and --out" },
        { "render '" + good + "' --in a --out b --block 0", 2, "--block needs a whole number" },
        { "render '" + good + "' --in a --out b --rate -5", 2, "--rate needs a positive number" },
        { "play '" + good + "'", 2, "unknown command 'play'" },
    };
    for (const auto& c : cases)
    {
        const auto run = tool (c.arguments);
        // On failure the arguments and the full output are printed, so the failing case can be
        // found.
        EXPECT_EQ (run.status, c.status) << c.arguments << "\n"
                                         << run.output;
        EXPECT_NE (run.output.find (c.message), std::string::npos) << c.arguments << "\n"
                                                                   << run.output;
    }
}

TEST (ModelTool, ReadsIntegerPcmWav)
{
    // 16-bit stereo, two frames, with an odd-sized chunk before the data that must be skipped.
    std::string bytes = "RIFF";
    // Little-endian writers, the byte order WAV uses for its numbers: the lowest byte first.
    auto u32 = [&bytes] (uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back (char (v >> (8 * i))); };
    auto u16 = [&bytes] (uint16_t v) { bytes.push_back (char (v)); bytes.push_back (char (v >> 8)); };
    // The RIFF size counts everything after it: 4 for "WAVE", 24 for the fmt chunk (8 header +
    // 16), 10 for the junk chunk (8 header + 1 byte + 1 pad byte) and 16 for the data chunk (8
    // header + 8 bytes).
    u32 (4 + 24 + 10 + 16);
    bytes += "WAVEfmt ";
    u32 (16);
    // PCM format 1, 2 channels, 22050 Hz, 22050 * 4 bytes per second, block align 4 (2 channels x
    // 2 bytes) and 16 bits per sample.
    u16 (1), u16 (2), u32 (22050), u32 (22050 * 4), u16 (4), u16 (16);
    bytes += "junk";
    // An odd size of 1: the reader must skip this byte and the pad byte after it to find the data
    // chunk.
    u32 (1);
    // The length is given as 2 so the zero pad byte is kept; a plain literal would stop at the
    // zero.
    bytes += std::string ("\x7f\0", 2);
    bytes += "data";
    u32 (8);
    // Interleaved frames: left 16384 and right -32768, then left 0 and right 32767.
    u16 (16384), u16 (uint16_t (-32768)), u16 (0), u16 (32767);
    const auto audio = velmora::model_tool::readWav (writeText ("pcm16.wav", bytes));
    EXPECT_EQ (audio.sampleRate, 22050.0);
    ASSERT_EQ (audio.channels.size(), 2u);
    // Samples are scaled by 1/32768, so 16384 gives 0.5 and -32768 gives -1.0, while 32767 falls
    // just short of 1.0.
    EXPECT_EQ (audio.channels[0], (std::vector<float> { 0.5f, 0.0f }));
    EXPECT_EQ (audio.channels[1], (std::vector<float> { -1.0f, 32767.0f / 32768.0f }));
}
