#include "nam/EmbeddedModel.h"

namespace nam
{
// No model is embedded yet: every name yields none.
void createEmbeddedModel (std::unique_ptr<DSP>& out, const char*, int, double*)
{
    out.reset();
}
} // namespace nam
