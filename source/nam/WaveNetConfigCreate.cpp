#include "nam/WaveNetConfig.h"

#include <stdexcept>

namespace nam::wavenet
{
// Stands in until the WaveNet model lands; it then replaces this file.
void WaveNetConfig::create (std::unique_ptr<DSP>&, std::vector<float>, double)
{
    throw std::runtime_error ("WaveNet: model not available");
}
} // namespace nam::wavenet
