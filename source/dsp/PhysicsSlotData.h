#pragma once

#include <array>
#include <cstdint>

namespace velmora
{
// Constant data of one circuit configuration of the physics model: its measured kernels (views
// into the embedded kernel blob) and its constants.
struct PhysicsSlotData
{
    static constexpr int64_t linearLength = 24592;
    static constexpr int64_t featureKernelLength = 512;
    static constexpr int numFeatureKernels = 22;
    static constexpr int64_t sideKernelLength = 256;
    static constexpr int numSideKernels = 4;
    static constexpr int64_t preFilterTaps = 2048;

    const char* name = nullptr;
    const float* linearKernel = nullptr;
    int64_t linearKernelLength = 0;
    double fluxScale = 1.0;
    const float* preFilter = nullptr;
    int64_t preFilterLength = 0;
    const float* featureKernel0 = nullptr;
    int64_t featureKernel0Length = 0;
    const float* featureKernels = nullptr; // 22 x 512 taps, feature inputs 1..22
    const float* sideKernels = nullptr;    // 4 x 256 taps, linear-convolver inputs 1..4
    double gainDb = 0.0;

    // The entries "01", "03", "04" of configuration slots 0, 1, 2. Built on first use (call it
    // from a preparing thread first); constant afterwards.
    static const std::array<PhysicsSlotData, 3>& entries();

    // All kernel taps, in blob order (exposed for the data's tests).
    static const float* allTaps();
    static constexpr int64_t totalTaps = 168929;
};
} // namespace velmora
