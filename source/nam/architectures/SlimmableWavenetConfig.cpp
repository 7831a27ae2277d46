#include "nam/architectures/SlimmableWavenetConfig.h"

#include "nam/WaveNetConfig.h"

#include <stdexcept>

namespace nam::slimmable_wavenet
{
void SlimmableWavenetConfig::create (std::unique_ptr<DSP>&, std::vector<float>, double rate)
{
    const nlohmann::json& wavenet = config.is_object() && config.contains ("model") ? config.at ("model") : config;
    const wavenet::WaveNetConfig parsed (nlohmann::json (wavenet), rate);
    throw std::runtime_error ("SlimmableWavenet: width-selectable models are not supported yet");
}
} // namespace nam::slimmable_wavenet
