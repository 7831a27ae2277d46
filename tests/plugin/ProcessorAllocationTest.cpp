/*
 * Checks that the processor allocates nothing on the heap once prepared. It drives about four
 * seconds of random stereo audio through processBlock and processBlockBypassed, once in real time
 * and once offline, and counts allocations only around each process call. Parameter values and the
 * shared hybrid flag change between blocks, outside the counted region, so only allocation inside
 * processing is counted. A second test confirms that the counter really sees allocations on the
 * calling thread, and it skips when the sanitizers keep their own operator new.
 */
#include "processor/VelmoraProcessor.h"
#include "processor/Settings.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <random>

// After prepare the audio thread must not allocate: several seconds of audio with parameter
// changes, stereo-mode changes, hybrid toggles and host-bypass toggles, in real time and offline.
TEST (ProcessorAllocation, BlockPathAllocatesNothingAfterPrepare)
{
    // The same run is repeated with setNonRealtime false and then true, and the failure message
    // names the mode.
    for (bool offline : { false, true })
    {
        velmora::VelmoraProcessor p;
        p.setNonRealtime (offline);
        p.prepareToPlay (44100.0, 512);

        juce::AudioBuffer<float> audio (2, 512);
        juce::MidiBuffer midi;
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> sample (-0.5f, 0.5f);
        const char* changing[] = { "band1Gain", "band2Freq", "band3Gain", "band1GainR", "stereoMode", "eqIn", "bandpassIn", "inputGain" };
        auto& hybrid = velmora::namHybridEnabled();
        const bool hybridBefore = hybrid.load();

        std::size_t allocations = 0;
        // Integer division gives 44100 * 4 / 512 = 344 blocks of 512 samples, just under four
        // seconds at 44.1 kHz.
        for (int block = 0; block < 44100 * 4 / 512; ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    audio.setSample (c, i, sample (rng));

            // Parameter changes arrive from the host between blocks, outside the counted region.
            if (block % 10 == 0)
            {
                // Every tenth block picks the next of the eight ids in turn: block 0 takes
                // band1Gain, block 10 takes band2Freq, and block 80 wraps back to band1Gain.
                auto* parameter = p.parameters.getParameter (changing[(size_t) (block / 10) % std::size (changing)]);
                parameter->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (rng));
            }
            // The flag flips at blocks 0, 37, 74 and so on, so it lands at different points within
            // the parameter and bypass patterns.
            if (block % 37 == 0)
                hybrid = ! hybrid.load();

            // The counter is created just before the process call, so filling the buffer and the
            // host-side parameter change above fall outside the count.
            const velmora::test::AllocationCounter counter;
            // Blocks 0 to 24 run normally, 25 to 49 run bypassed, 50 to 74 run normally, and so
            // on, which switches into and out of bypass many times.
            if ((block / 25) % 2 == 1)
                p.processBlockBypassed (audio, midi);
            else
                p.processBlock (audio, midi);
            allocations += counter.count();
        }
        // namHybridEnabled returns a process-wide atomic, so the value found at the start is put
        // back for later tests.
        hybrid = hybridBefore;
        EXPECT_EQ (allocations, 0u) << (offline ? "offline" : "real time");
    }
}

TEST (ProcessorAllocation, CounterSeesAllocationsOnThisThread)
{
    if (! velmora::test::AllocationCounter::counts())
        GTEST_SKIP() << "the sanitizers keep their own operator new";
    const velmora::test::AllocationCounter counter;
    auto block = std::make_unique<std::vector<float>> (16);
    // make_unique of a vector allocates at least twice: once for the vector object and once for
    // its 16 floats.
    EXPECT_GE (counter.count(), 2u);
}
