// velmora_model: loads a model file with the product's model loader, prints what it holds or runs
// a WAV file through it the way the plug-in runs its models. A test and demo tool.
#include "Wav.h"

#include "nam/Buffer.h"
#include "nam/ModelLoader.h"
#include "nam/architectures/ContainerModel.h"
#include "nam/architectures/SlimmableWavenet.h"
#include "nam/architectures/ConvNet.h"
#include "nam/architectures/Lstm.h"
#include "nam/architectures/Sequential.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using velmora::model_tool::WavAudio;

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
// 1 << 20 is 1048576 frames, the largest --block accepted.
constexpr int maxBlockSize = 1 << 20;

const char* usage()
{
    return "usage:\n"
           "  velmora_model info MODEL.nam\n"
           "  velmora_model render MODEL.nam --in IN.wav --out OUT.wav [--rate R] [--block B] [--select V]\n"
           "render runs IN.wav (one channel per model input) through the model, reset to R Hz (default:\n"
           "the file's rate) for blocks of B frames (default 512), and writes 32-bit float to OUT.wav.\n"
           "--select chooses the size of a width-selectable model, from 0 (smallest) to 1 (full).\n";
}

// Its own type lets main answer bad options with the usage text and exit status 2, while every
// other exception exits with 1.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct Options
{
    std::string command, model, input, output;
    double rate = 0.0; // 0: the input file's rate
    int block = 512;
    double select = -1.0; // below 0: no selection
};

// strtod with the end pointer check rejects trailing text, so "48k" fails; the value must also be
// finite and above 0.
double parseRate (const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    if (text.empty() || *end != '\0' || ! std::isfinite (value) || value <= 0.0)
        throw UsageError ("--rate needs a positive number of Hz, not '" + text + "'");
    return value;
}

int parseBlock (const std::string& text)
{
    char* end = nullptr;
    const long value = std::strtol (text.c_str(), &end, 10);
    // Base 10 with a full-string check: "512x", "0" and "2000000" are all rejected.
    if (text.empty() || *end != '\0' || value < 1 || value > maxBlockSize)
        throw UsageError ("--block needs a whole number from 1 to " + std::to_string (maxBlockSize) + ", not '" + text + "'");
    return int (value);
}

double parseSelect (const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    // The negated range test also rejects NaN, since every comparison with NaN is false.
    if (text.empty() || *end != '\0' || ! (value >= 0.0 && value <= 1.0))
        throw UsageError ("--select needs a number from 0 to 1, not '" + text + "'");
    return value;
}

Options parseOptions (int argc, char* argv[])
{
    if (argc < 3)
        throw UsageError ("a command and a model file are needed");
    Options options;
    options.command = argv[1];
    options.model = argv[2];
    if (options.command != "info" && options.command != "render")
        throw UsageError ("unknown command '" + options.command + "'");

    // Arguments after the model come in key/value pairs; info takes none, so any extra argument is
    // an error, and so is a key with no value after it.
    for (int i = 3; i < argc; ++i)
    {
        const std::string key = argv[i];
        if (options.command == "info" || i + 1 >= argc)
            throw UsageError ("unexpected argument '" + key + "'");
        // Consumes the value; an option given twice keeps its last value.
        const std::string value = argv[++i];
        if (key == "--in")
            options.input = value;
        else if (key == "--out")
            options.output = value;
        else if (key == "--rate")
            options.rate = parseRate (value);
        else if (key == "--block")
            options.block = parseBlock (value);
        else if (key == "--select")
            options.select = parseSelect (value);
        else
            throw UsageError ("unknown option '" + key + "'");
    }
    if (options.command == "render" && (options.input.empty() || options.output.empty()))
        throw UsageError ("render needs --in and --out");
    return options;
}

nlohmann::json readDocument (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        throw std::runtime_error (path + ": cannot open");
    // Parses the whole file as JSON; invalid JSON throws, and main reports it as a failure.
    return nlohmann::json::parse (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

std::string valueText (const nlohmann::json& value)
{
    // Strings print without quotes; numbers, objects and arrays print as compact JSON, e.g. 48000
    // prints as 48000.
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Joins the numbers with commas, e.g. {2, 4, 8} gives "2, 4, 8".
std::string listText (const std::vector<int>& values)
{
    std::string text;
    for (const int v : values)
    {
        if (! text.empty())
            text += ", ";
        text += std::to_string (v);
    }
    return text;
}

// What a width-selectable model can be set to, and the --select values where its choice changes.
void printSelection (const nam::DSP& model)
{
    // Prints nothing for a model that is not a nam::SlimmableModel.
    const auto* slimmable = dynamic_cast<const nam::SlimmableModel*> (&model);
    if (slimmable == nullptr)
        return;
    if (const auto* wavenet = dynamic_cast<const nam::slimmable_wavenet::SlimmableWavenet*> (&model))
    {
        const auto& lists = wavenet->getAllowedChannels();
        // An empty list marks a layer array whose width cannot be chosen; its full channel count
        // is printed with "(fixed)".
        for (size_t i = 0; i < lists.size(); ++i)
            std::cout << "layer array " << i << " widths: "
                      << (lists[i].empty() ? std::to_string (wavenet->getFullChannels()[i]) + " (fixed)" : listText (lists[i]))
                      << "\n";
    }
    if (const auto* container = dynamic_cast<const nam::container::ContainerModel*> (&model))
        std::cout << "submodels: " << container->getNumSubmodels() << "\n";
    std::cout << "select breakpoints:";
    for (const double value : slimmable->slimValueBreakpoints())
        std::cout << " " << value;
    std::cout << "\n";
}

// The shape of the architectures whose sizes the common lines do not show; a chain lists its
// children, each under its index.
void printArchitectureFields (const nlohmann::json& document, const nam::DSP& model, const std::string& prefix)
{
    // Only the first type that matches prints; other architectures print no extra lines here.
    if (const auto* lstm = dynamic_cast<const nam::lstm::LSTM*> (&model))
    {
        std::cout << prefix << "layers: " << lstm->getNumLayers() << "\n"
                  << prefix << "input size: " << lstm->getInputSize() << "\n"
                  << prefix << "hidden size: " << lstm->getHiddenSize() << "\n";
    }
    else if (const auto* convNet = dynamic_cast<const nam::convnet::ConvNet*> (&model))
    {
        std::cout << prefix << "channels: " << convNet->getChannels() << "\n"
                  << prefix << "dilations:";
        for (const auto& block : convNet->getBlocks())
            std::cout << " " << block.conv.getDilation();
        std::cout << "\n"
                  << prefix << "batchnorm: " << (convNet->getBlocks().front().batchnorm ? "yes" : "no") << "\n";
    }
    else if (const auto* chain = dynamic_cast<const nam::sequential::SequentialModel*> (&model))
    {
        const auto& children = chain->getModels();
        std::cout << prefix << "models: " << children.size() << "\n";
        for (size_t i = 0; i < children.size(); ++i)
        {
            // The child's settings come from config.models[i] of this JSON; at() throws if that
            // entry is absent.
            const auto& child = document.at ("config").at ("models").at (i);
            const auto childPrefix = prefix + "model " + std::to_string (i) + " ";
            std::cout << childPrefix << "architecture: " << valueText (child.at ("architecture")) << "\n"
                      << childPrefix << "input channels: " << children[i]->getInChannels() << "\n"
                      << childPrefix << "output channels: " << children[i]->getOutChannels() << "\n";
            // Recurses with the child's JSON as its document and a longer prefix, so a nested
            // chain prints lines such as "model 0 model 1 layers: ...".
            printArchitectureFields (child, *children[i], childPrefix);
        }
    }
}

// Reads names, version, metadata and weights from the JSON and sizes, rate and levels from the
// loaded model.
void printInfo (const nlohmann::json& document, const nam::DSP& model)
{
    std::cout << "architecture: " << valueText (document.at ("architecture")) << "\n"
              << "version: " << valueText (document.at ("version")) << "\n"
              << "input channels: " << model.getInChannels() << "\n"
              << "output channels: " << model.getOutChannels() << "\n";

    // Models without a fixed input window report how many samples their warm-up runs instead.
    if (const auto* buffer = dynamic_cast<const nam::Buffer*> (&model))
        std::cout << "receptive field: " << buffer->getReceptiveField() << "\n";
    else
        std::cout << "receptive field: " << model.warmUpSampleCount() << " (warm-up samples)\n";

    const double rate = model.getExpectedSampleRate();
    std::cout << "expected sample rate: ";
    // A rate of 0 or below means the model states none.
    if (rate > 0.0)
        std::cout << rate << "\n";
    else
        std::cout << "unknown\n";

    if (model.getHasLoudness())
        std::cout << "loudness: " << model.getLoudness() << "\n";
    if (model.getHasInputLevel())
        std::cout << "input level: " << model.getInputLevelDbu() << " dBu\n";
    if (model.getHasOutputLevel())
        std::cout << "output level: " << model.getOutputLevelDbu() << " dBu\n";
    // Metadata prints only when it is a JSON object.
    if (const auto metadata = document.find ("metadata"); metadata != document.end() && metadata->is_object())
        for (const auto& [key, value] : metadata->items())
            std::cout << "metadata " << key << ": " << valueText (value) << "\n";

    printArchitectureFields (document, model, "");
    // The number of entries in the weights array.
    std::cout << "weights: " << document.at ("weights").size() << "\n";
    printSelection (model);
}

// Resets the model with warm-up and runs the file through it block by block, as the plug-in does.
WavAudio render (nam::DSP& model, const WavAudio& input, double rate, int block, double select)
{
    // The file must have exactly one channel per model input; a mismatch throws before the model
    // is touched.
    const int inChannels = model.getInChannels();
    if ((int) input.channels.size() != inChannels)
        throw std::runtime_error ("the model takes " + std::to_string (inChannels) + " input channel(s), the file has "
                                  + std::to_string (input.channels.size()));

    model.setWarmUpOnReset (true);
    // block is the largest frame count later passed to process, and warm-up runs as part of this
    // reset.
    model.reset (rate, block);
    // Chosen after the reset, so the chosen size is prepared at this rate and block size.
    if (select >= 0.0)
    {
        auto* slimmable = dynamic_cast<nam::SlimmableModel*> (&model);
        if (slimmable == nullptr)
            throw std::runtime_error ("--select: the model has no selectable widths");
        slimmable->setSlimValue (select);
    }

    // readWav gives every channel the same length, so the first channel's length serves for all.
    const size_t frames = input.channels.front().size();
    const auto outChannels = (size_t) model.getOutChannels();
    // The block-sized buffers are reused for every block; only the first n frames of each are
    // used.
    std::vector<std::vector<double>> in ((size_t) inChannels, std::vector<double> ((size_t) block));
    std::vector<std::vector<double>> out (outChannels, std::vector<double> ((size_t) block));
    std::vector<double*> inPointers, outPointers;
    for (auto& channel : in)
        inPointers.push_back (channel.data());
    for (auto& channel : out)
        outPointers.push_back (channel.data());

    WavAudio result;
    result.sampleRate = rate;
    result.channels.assign (outChannels, std::vector<float> (frames));
    for (size_t start = 0; start < frames; start += (size_t) block)
    {
        // The last block may be short: 1000 frames in blocks of 512 run as 512 then 488.
        const size_t n = std::min ((size_t) block, frames - start);
        for (size_t c = 0; c < in.size(); ++c)
            std::copy_n (input.channels[c].begin() + (std::ptrdiff_t) start, n, in[c].begin());
        model.process (inPointers.data(), outPointers.data(), (int) n);
        for (size_t c = 0; c < outChannels; ++c)
            std::transform (out[c].begin(), out[c].begin() + (std::ptrdiff_t) n,
                            result.channels[c].begin() + (std::ptrdiff_t) start, [] (double v) { return (float) v; });
    }
    return result;
}

int run (const Options& options)
{
    // The model is loaded first, so info never needs a WAV file.
    const nlohmann::json document = readDocument (options.model);
    std::unique_ptr<nam::DSP> model;
    nam::loadModelFromJson (model, document);

    if (options.command == "info")
    {
        printInfo (document, *model);
        return 0;
    }

    const WavAudio input = velmora::model_tool::readWav (options.input);
    // --rate, when given, overrides the input file's own rate.
    const double rate = options.rate > 0.0 ? options.rate : input.sampleRate;
    const WavAudio output = render (*model, input, rate, options.block, options.select);
    velmora::model_tool::writeWav (options.output, output);
    std::cout << "rendered " << output.channels.front().size() << " frames, " << input.channels.size() << " in, "
              << output.channels.size() << " out, at " << rate << " Hz in blocks of " << options.block << " -> "
              << options.output << "\n";
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    Options options;
    try
    {
        // Option errors are caught apart from run errors, so only they print the usage text.
        options = parseOptions (argc, argv);
    }
    catch (const UsageError& e)
    {
        std::cerr << "velmora_model: " << e.what() << "\n\n"
                  << usage();
        return exitUsage;
    }

    try
    {
        // Errors from loading, WAV reading and writing, and rendering all arrive here as
        // std::exception.
        return run (options);
    }
    catch (const std::exception& e)
    {
        std::cerr << "velmora_model: " << e.what() << "\n";
        return exitFailure;
    }
}
