#pragma once

#include <vector>

namespace nam
{
// Width selection, the second base of a model (after DSP) that can run at several sizes.
// Both calls come from a control thread while the audio thread may be processing; each
// implementation hands its change to the audio thread itself, which adopts it at its next block.
class SlimmableModel
{
public:
    virtual ~SlimmableModel() = default;

    // [control thread] 0 chooses the smallest configuration, 1 the full one.
    virtual void setSlimValue (double value) = 0;
    // [any thread] The values, ascending, at which the choice of setSlimValue changes.
    virtual std::vector<double> slimValueBreakpoints() const = 0;
};
} // namespace nam
