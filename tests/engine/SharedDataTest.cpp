/*
 * Tests that large read-only data built at run time is held once and shared, and that sharing
 * never changes results. A keyed cache builds each entry only while no user holds it and drops it
 * when the last holder lets go. FFT setups, convolver kernels, physics-model kernels and embedded
 * NAM models are each checked for one shared copy. Readers of shared data must produce exactly the
 * output of an instance with its own copy.
 */
#include "dsp/Fft.h"
#include "dsp/PartitionedConvolver.h"
#include "dsp/PhysicsModel.h"
#include "dsp/SharedDataCache.h"
#include "nam/EmbeddedModel.h"
#include "support/RandomSignal.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace velmora
{
namespace
{
using Numbers = std::vector<int>;

// The counter `made` counts how often a maker runs. Each maker stamps its value into a one-element
// vector, so the value shows which maker built the entry a holder sees.
TEST (SharedDataCache, OneEntryPerKeyWhileUsedAndMadeAnewAfterTheLastUser)
{
    SharedDataCache<int, Numbers> cache;
    int made = 0;
    auto maker = [&made] (int value) {
        return [&made, value] {
            ++made;
            return std::make_unique<Numbers> (1, value);
        };
    };

    // Key 1 is asked for twice. The second maker (value 11) must not run while `a` still holds the
    // entry, so both handles point at the 10.
    auto a = cache.get (1, maker (10));
    auto b = cache.get (1, maker (11));
    auto c = cache.get (2, maker (20));
    EXPECT_EQ (a, b);
    EXPECT_EQ (a->front(), 10);
    EXPECT_EQ (c->front(), 20);
    EXPECT_EQ (made, 2);
    EXPECT_EQ (cache.liveEntries(), 2);

    // The data goes with its last user, not when the cache next looks.
    const std::weak_ptr<const Numbers> watch = a;
    // Releasing one of two holders must keep the entry alive. Only dropping `b`, the last holder,
    // frees it and leaves key 2 as the single live entry.
    a.reset();
    EXPECT_FALSE (watch.expired());
    b.reset();
    EXPECT_TRUE (watch.expired());
    EXPECT_EQ (cache.liveEntries(), 1);

    // With key 1 gone, a new get runs its maker again: the value becomes 12 and `made` goes from 2
    // to 3.
    const auto again = cache.get (1, maker (12));
    EXPECT_EQ (again->front(), 12);
    EXPECT_EQ (made, 3);
}

// A maker that returns null or throws leaves nothing behind, so a later get for the same key
// builds normally.
TEST (SharedDataCache, AFailedMakeIsPassedOnAndNotKept)
{
    SharedDataCache<int, Numbers> cache;
    EXPECT_EQ (cache.get (1, [] { return std::unique_ptr<Numbers>(); }), nullptr);
    // The exception from the maker reaches the caller unchanged, and no half-built entry is
    // counted.
    EXPECT_THROW (cache.get (1, []() -> std::unique_ptr<Numbers> { throw std::bad_alloc(); }), std::bad_alloc);
    EXPECT_EQ (cache.liveEntries(), 0);
    const auto made = cache.get (1, [] { return std::make_unique<Numbers> (1, 5); });
    ASSERT_NE (made, nullptr);
    EXPECT_EQ (made->front(), 5);
}

// Two workspaces of size 2048 get the same setup, while size 4096 gets another. A complex setup of
// size 2048 is a separate entry from the real one.
TEST (SharedDataCache, FftSetupsAreSharedPerSizeAndKind)
{
    FftWorkspace a (2048), b (2048), c (4096);
    EXPECT_EQ (a.setup, b.setup);
    EXPECT_NE (a.setup, c.setup);
    EXPECT_NE (sharedFftSetup (2048, FftKind::complex), a.setup);
    // A real setup of size 48 comes back as null rather than as a setup.
    EXPECT_EQ (sharedFftSetup (48, FftKind::real), nullptr);
}

// Three inputs whose kernels reach stage B, only stage A, and only the head.
constexpr int numInputs = 3;
constexpr int numKernels = 2;
// Kernel tap counts per input, in input order, so that each input reaches a different processing
// stage.
constexpr int lengths[numInputs] = { 5000, 300, 20 };

// Prepares `numInputs` inputs with `numKernels` kernels and fills every kernel slot with
// deterministic noise. Equal calls therefore give convolvers with identical kernels.
void loadRandomKernels (PartitionedConvolver& convolver)
{
    convolver.prepare (numInputs, lengths, numKernels);
    for (int k = 0; k < numKernels; ++k)
        for (int i = 0; i < numInputs; ++i)
        {
            // Seed 10*k + i gives each (kernel, input) slot its own taps. For example, kernel 1,
            // input 2 uses seed 12.
            const auto taps = test::randomFloats ((size_t) lengths[i], unsigned (10 * k + i), 0.05f);
            convolver.setKernel (k, i, taps.data(), lengths[i]);
        }
}

// A convolver reading another's shared kernels computes bit for bit what one with its own copy
// does, also for a kernel switched on and primed midway; the one that shared them keeps working.
TEST (PartitionedConvolverSharedKernels, ReadersMatchAnOwnCopyExactly)
{
    PartitionedConvolver own, loader, reader;
    loadRandomKernels (own);
    loadRandomKernels (loader);
    // Sharing twice must hand back the same object, not a second copy.
    const auto shared = loader.shareKernels();
    EXPECT_EQ (loader.shareKernels(), shared);
    // The reader is prepared with the same shape as the loader and is given the loader's kernels
    // instead of loading its own.
    reader.prepare (numInputs, lengths, numKernels, shared);
    // After sharing, neither the loader nor the reader keeps private head taps, spectra or a
    // loader FFT. Everything is read through the shared object.
    for (const auto* c : { &loader, &reader })
    {
        EXPECT_TRUE (c->headTaps.empty());
        EXPECT_TRUE (c->stageA.kernelSpectraRe.empty());
        EXPECT_TRUE (c->stageB.kernelSpectraIm.empty());
        EXPECT_EQ (c->stageB.loaderFft, nullptr);
    }

    PartitionedConvolver* all[] = { &own, &loader, &reader };
    for (auto* c : all)
        c->setKernelActive (0, true);
    // The input holds three interleaved inputs per time step, so step n reads x[3n] to x[3n+2].
    const auto x = test::randomFloats (3 * 9000, 99, 0.5f);
    for (size_t n = 0; n < 9000; ++n)
    {
        // Kernel 1 is switched on and primed partway through, in the same step for all three
        // convolvers, to check that priming from shared data matches priming from an own copy.
        if (n == 4321)
            for (auto* c : all)
            {
                c->setKernelActive (1, true);
                c->primeKernel (1);
            }
        float out[3][numKernels];
        for (size_t c = 0; c < 3; ++c)
        {
            const float* y = all[c]->processSample (&x[3 * n]);
            std::copy (y, y + numKernels, out[c]);
        }
        for (int k = 0; k < numKernels; ++k)
        {
            // Exact float equality is required, not a tolerance, so any difference in the order of
            // arithmetic would fail here.
            ASSERT_EQ (out[1][k], out[0][k]) << "time " << n << ", kernel " << k;
            ASSERT_EQ (out[2][k], out[0][k]) << "time " << n << ", kernel " << k;
        }
    }
}

// Once kernels are shared, the loader may no longer change them. A reader whose input count, any
// tap length or kernel count differs from the shared shape is refused.
TEST (PartitionedConvolverSharedKernels, SharedKernelsAreReadOnlyAndOnlyFitTheirShape)
{
    PartitionedConvolver loader;
    loadRandomKernels (loader);
    const auto shared = loader.shareKernels();
    const float tap = 1.0f;
    // Changing a kernel after sharing throws logic_error, whether the kernel is active or loaded
    // inactive.
    EXPECT_THROW (loader.setKernel (0, 0, &tap, 1), std::logic_error);
    EXPECT_THROW (loader.loadInactiveKernel (1, 0, &tap, 1), std::logic_error);

    struct Case
    {
        const char* what;
        std::vector<int> lengths;
        int kernels;
    };
    const Case cases[] = {
        { "another length", { 5000, 300, 21 }, numKernels },
        { "fewer inputs", { 5000, 300 }, numKernels },
        { "more kernels", { 5000, 300, 20 }, numKernels + 1 },
    };
    for (const auto& c : cases)
    {
        PartitionedConvolver reader;
        EXPECT_THROW (reader.prepare ((int) c.lengths.size(), c.lengths.data(), c.kernels, shared), std::invalid_argument)
            << c.what;
        // A refused prepare leaves the reader unprepared, with no inputs and no reference to the
        // shared kernels.
        EXPECT_EQ (reader.numInputs, 0) << c.what;
        EXPECT_EQ (reader.sharedKernels, nullptr) << c.what;
    }
}

// Every channel of every instance reads one copy of the physics kernels, whatever the host's
// rate and block; the copy goes with the last instance.
TEST (PhysicsModelSharedKernels, OneCopyForAllInstancesReleasedWithTheLast)
{
    std::weak_ptr<const PhysicsChannelState::SharedKernels> watch;
    {
        // Two models with different sample rates, block sizes and channel counts still read one
        // kernel object.
        PhysicsModel first, second;
        first.buildModel = second.buildModel = nullptr;
        first.prepare (48000.0, 512, 2, false);
        second.prepare (96000.0, 64, 1, false);
        const auto& kernels = first.channels[0].kernels;
        ASSERT_NE (kernels, nullptr);
        watch = kernels;
        // Each sub-convolver of every channel must point at the matching part of the same shared
        // kernels.
        for (const auto* c : { &first.channels[1], &second.channels[0] })
        {
            EXPECT_EQ (c->kernels, kernels);
            EXPECT_EQ (c->linearConvolver.sharedKernels, kernels->linear);
            EXPECT_EQ (c->fluxA.convolver.sharedKernels, kernels->featuresA);
            EXPECT_EQ (c->fluxB.convolver.sharedKernels, kernels->featuresB);
            EXPECT_EQ (c->fluxB.preFilter.sharedKernels, kernels->preFilter);
        }

        // A new prepare keeps reading the same copy.
        first.prepare (44100.0, 256, 2, false);
        EXPECT_EQ (first.channels[0].kernels, second.channels[0].kernels);
    }
    // Once both models are out of scope, nothing else holds the kernels, so they are freed.
    EXPECT_TRUE (watch.expired());
}
// Runs the model over a copy of the input in blocks of 64 samples. The input length must be a
// multiple of 64, because the last block is not shortened.
std::vector<double> runModel (nam::DSP& model, const std::vector<double>& input)
{
    std::vector<double> in (input), out (input.size());
    for (size_t start = 0; start < in.size(); start += 64)
    {
        double* i[] = { in.data() + start };
        double* o[] = { out.data() + start };
        model.process (i, o, 64);
    }
    return out;
}

// The embedded model is built once per block size; every further one starts as a copy, in the
// state a fresh build would have, whatever the earlier copies did since.
TEST (EmbeddedModelSharing, FurtherModelsStartAsAFreshBuildWould)
{
    // The signal is 40 blocks of 64 samples of seeded noise.
    const auto samples = test::randomFloats (64 * 40, 5, 0.5f);
    const std::vector<double> noise (samples.begin(), samples.end());

    double dcFirst = 0.0, dcSecond = 0.0;
    std::unique_ptr<nam::DSP> first, second;
    nam::createEmbeddedModel (first, "R03", 64, &dcFirst);
    ASSERT_NE (first, nullptr);
    const auto heardFirst = runModel (*first, noise);
    // The second model is created only after the first has processed audio. It must still match a
    // fresh build in DC value and output, which shows that the first model's state did not leak
    // into it.
    nam::createEmbeddedModel (second, "R03", 64, &dcSecond);
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (dcSecond, dcFirst);
    EXPECT_EQ (second->sharedData, first->sharedData);
    EXPECT_EQ (runModel (*second, noise), heardFirst);

    // The shared data lives exactly as long as the last model that uses it.
    const std::weak_ptr<const void> watch = first->sharedData;
    first.reset();
    second.reset();
    EXPECT_TRUE (watch.expired());
}
} // namespace
} // namespace velmora
