#include "nam/A2ShapeMatcher.h"

#include <stdexcept>
#include <string>

namespace nam::wavenet::a2_fast
{
// Stands in until the fast model lands; it then replaces this file.
void A2FastConfig::create (std::unique_ptr<DSP>&, std::vector<float>, double)
{
    if (channels != 8 && channels != 3)
        throw std::runtime_error ("A2FastConfig: unsupported channel count " + std::to_string (channels));
    throw std::runtime_error ("A2FastModel: model not available");
}
} // namespace nam::wavenet::a2_fast
