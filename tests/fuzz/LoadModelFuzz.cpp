// libFuzzer target: any byte string handed to the model loader must end in a model or a
// std::exception, never in a crash, a hang or a sanitizer report.
#include "nam/ModelLoader.h"
#include "nam/architectures/SlimmableModel.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>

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
    }
    return 0;
}
