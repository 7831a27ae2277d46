/*
 * Builds the general WaveNet from a parsed config, moving the head parameters, weights and
 * condition model into it.
 */
#include "nam/WaveNet.h"
#include "nam/WaveNetConfig.h"

namespace nam::wavenet
{
void WaveNetConfig::create (std::unique_ptr<DSP>& out, std::vector<float> weights, double expectedSampleRate)
{
    auto head = std::move (head_params);
    // A moved-from optional stays engaged, so reset leaves head_params empty after the move.
    head_params.reset();
    out = std::make_unique<WaveNet> (in_channels, layer_array_params, head_scale, with_head, std::move (head),
                                     std::move (weights), std::move (condition_dsp), expectedSampleRate);
}
} // namespace nam::wavenet
