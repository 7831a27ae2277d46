// libFuzzer target: any byte string handed to the model loader must end in a model or a
// std::exception, never in a crash, a hang or a sanitizer report; and a model that loads must
// survive a reset and a few blocks of audio.
#include "nam/ModelLoader.h"
#include "nam/architectures/SlimmableModel.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The partial-support warning would flood the fuzzer's output.
    static const bool quiet = [] { std::cerr.rdbuf (nullptr); return true; }();
    (void) quiet;

    const auto document = nlohmann::json::parse (data, data + size, nullptr, false);
    if (document.is_discarded())
        return 0;

    std::unique_ptr<nam::DSP> model;
    try
    {
        nam::loadModelFromJson (model, document);
        // Width-selectable models also cut their weights for the smallest width.
        if (auto* slimmable = dynamic_cast<nam::SlimmableModel*> (model.get()))
            slimmable->setSlimValue (0.0);
    }
    catch (const std::exception&)
    {
        return 0;
    }
    if (model == nullptr)
        return 0;

    // Channel counts come from the file; a model claiming thousands is refused here only to
    // keep each run small, not because running it would be wrong.
    const int inChannels = model->getInChannels(), outChannels = model->getOutChannels();
    if (inChannels > 64 || outChannels > 64)
        return 0;

    constexpr int blockSize = 64;
    std::vector<std::vector<double>> in ((size_t) inChannels, std::vector<double> (blockSize)),
        out ((size_t) outChannels, std::vector<double> (blockSize));
    std::vector<double*> inputs, outputs;
    for (auto& channel : in)
        inputs.push_back (channel.data());
    for (auto& channel : out)
        outputs.push_back (channel.data());

    // Warm-up runs as many samples as the model's receptive field, which a file can make huge.
    model->setWarmUpOnReset (false);
    model->reset (48000.0, blockSize);
    for (int block = 0; block < 3; ++block)
    {
        for (size_t c = 0; c < in.size(); ++c)
            for (int i = 0; i < blockSize; ++i)
                in[c][(size_t) i] = (double) data[(size_t) (block * blockSize + i) % size] / 128.0 - 1.0 + (double) c * 0.01;
        model->process (inputs.data(), outputs.data(), block == 2 ? blockSize / 2 : blockSize);
    }
    return 0;
}
