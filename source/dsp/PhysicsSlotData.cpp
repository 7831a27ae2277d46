/*
 * Turns the embedded kernel blob into the three configuration entries. kernelTaps() checks the
 * blob's size and copies it once into a float vector. entries() then walks one pointer through
 * those taps, giving each entry its own views in turn: its linear kernel, its first feature
 * kernel, the 22 feature kernels, the 4 side kernels and, only where its constants ask for it, a
 * pre-filter. Both tables are function-local statics, built on the first call and shared after
 * that.
 */
#include "dsp/PhysicsSlotData.h"

#include "VelmoraResources.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace velmora
{
namespace
{
// The blob holds little-endian floats; copied once so that reads are plain float loads.
const std::vector<float>& kernelTaps()
{
    static const std::vector<float> taps = [] {
        // A blob of any other size would let the views below run past its end, so it fails at once
        // instead.
        if (resources::physicsKernelsSize != size_t (PhysicsSlotData::totalTaps) * sizeof (float))
            throw std::logic_error ("PhysicsSlotData: embedded kernel blob has the wrong size");
        std::vector<float> t ((size_t) PhysicsSlotData::totalTaps);
        std::memcpy (t.data(), resources::physicsKernels, resources::physicsKernelsSize);
        return t;
    }();
    return taps;
}

struct EntryConstants
{
    const char* name;
    double fluxScale;
    bool hasPreFilter;
    double gainDb;
};

constexpr EntryConstants constants[3] = {
    { "01", 0.005044007004852115, false, 3.2171332967072184 },
    { "03", 0.005044007004852115, false, 3.217208793115269 },
    { "04", 0.0011108330810159744, true, 3.2149284422744846 },
};

constexpr int64_t feature0Length = 18747;
} // namespace

const float* PhysicsSlotData::allTaps() { return kernelTaps().data(); }

const std::array<PhysicsSlotData, 3>& PhysicsSlotData::entries()
{
    static const std::array<PhysicsSlotData, 3> table = [] {
        std::array<PhysicsSlotData, 3> t {};
        const float* p = kernelTaps().data();
        for (size_t j = 0; j < 3; ++j)
        {
            auto& e = t[j];
            e.name = constants[j].name;
            e.fluxScale = constants[j].fluxScale;
            e.gainDb = constants[j].gainDb;
            // Each entry takes 24592 + 18747 + 22·512 + 4·256 = 55627 taps, and slot 2 takes 2048
            // more for its pre-filter. That gives 3·55627 + 2048 = 168929, which is totalTaps, so
            // the walk ends exactly at the end of the blob.
            e.linearKernel = p;
            e.linearKernelLength = linearLength;
            p += linearLength;
            e.featureKernel0 = p;
            e.featureKernel0Length = feature0Length;
            p += feature0Length;
            e.featureKernels = p;
            p += numFeatureKernels * featureKernelLength;
            e.sideKernels = p;
            p += numSideKernels * sideKernelLength;
            // Entries without a pre-filter keep preFilter null and its length at 0.
            if (constants[j].hasPreFilter)
            {
                e.preFilter = p;
                e.preFilterLength = preFilterTaps;
                p += preFilterTaps;
            }
        }
        return t;
    }();
    return table;
}
} // namespace velmora
