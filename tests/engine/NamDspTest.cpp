/*
 * Tests the nam::DSP base and nam::Buffer through two small subclasses. CountingModel records the
 * frame count of each process call before passing it to the base, so warm-up and reset can be
 * checked by the block sizes they produce. BufferModel exposes the protected input history, offset
 * and output buffer of nam::Buffer. The Buffer tests call updateBuffers and advance by hand,
 * checking how the history grows, is zeroed and is rewound.
 */
#include "nam/Buffer.h"
#include "nam/Dsp.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace
{
// Records every process call; warmUpSampleCount is set per test.
class CountingModel : public nam::DSP
{
public:
    // Mono in and out at 48 kHz unless given otherwise; warmUpSampleCount returns the warm-up
    // length the test passes, unchanged.
    CountingModel (int warmUpSamples, int in = 1, int out = 1) : nam::DSP (in, out, 48000.0), samples (warmUpSamples) {}
    int warmUpSampleCount() const override { return samples; }
    void process (double** inputs, double** outputs, int numFrames) override
    {
        // Recorded before forwarding, so blocks also lists calls whose frame count the base
        // ignores.
        blocks.push_back (numFrames);
        nam::DSP::process (inputs, outputs, numFrames);
    }
    std::vector<int> blocks;
    int samples;
};

class BufferModel : public nam::Buffer
{
public:
    BufferModel (int field) : nam::Buffer (1, 1, field, 48000.0) {}
    // Stands in for the step a model takes after consuming a block; the next updateBuffers writes
    // past it, and near the end of the history a rewind follows.
    void advance (int frames) { offset += frames; }
    int historyLength() const { return (int) inputHistory[0].size(); }
    float history (int index) const { return inputHistory[0][(size_t) index]; }
    size_t outputLength() const { return outputs[0].size(); }
};
} // namespace

TEST (NamDsp, ConstructorRefusesNonPositiveChannelCounts)
{
    // Every pair has at least one count of zero or below, and each must throw the same
    // runtime_error.
    for (auto [in, out] : std::vector<std::pair<int, int>> { { 0, 1 }, { 1, 0 }, { -1, 2 }, { 2, -3 } })
    {
        try
        {
            nam::DSP model (in, out, 48000.0);
            FAIL() << in << " x " << out << " was accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), "Channel counts must be positive");
        }
    }
}

TEST (NamDsp, FieldsAfterConstruction)
{
    const nam::DSP model (2, 3, 44100.0);
    EXPECT_EQ (model.getInChannels(), 2);
    EXPECT_EQ (model.getOutChannels(), 3);
    EXPECT_EQ (model.getExpectedSampleRate(), 44100.0);
    // There is no processing rate before reset, and it is reported as -1.
    EXPECT_FALSE (model.getHasProcessingSampleRate());
    EXPECT_EQ (model.getProcessingSampleRate(), -1.0);
    // Zero until set; warmUp replaces a zero size with 4096.
    EXPECT_EQ (model.getMaxBufferSize(), 0);
    EXPECT_TRUE (model.getWarmUpOnReset());
    EXPECT_FALSE (model.getHasLoudness() || model.getHasInputLevel() || model.getHasOutputLevel());
}

TEST (NamDsp, WarmUpRunsWholeBlocksUntilTheCountIsReached)
{
    struct Case
    {
        int samples;
        int maxBufferSize;
        std::vector<int> expected;
    };
    // Warm-up runs whole blocks of the max buffer size until the total reaches the count, never a
    // shorter last block. With 10000 and 4096 the totals are 4096, 8192 and 12288, so three
    // blocks; with 5 and 2 they are 2, 4 and 6. A size of -5 runs one-frame blocks but is still
    // reported as -5.
    const std::vector<Case> cases {
        { 0, 0, {} }, // sized to 4096, nothing processed
        { 10000, 4096, { 4096, 4096, 4096 } },
        { 3, 1, { 1, 1, 1 } },
        { 2, -5, { 1, 1 } },
        { 5, 2, { 2, 2, 2 } },
    };
    for (const auto& c : cases)
    {
        CountingModel model (c.samples);
        // Zero leaves the size unset so warmUp picks its default.
        if (c.maxBufferSize != 0)
            model.setMaxBufferSize (c.maxBufferSize);
        model.warmUp();
        EXPECT_EQ (model.blocks, c.expected) << "samples " << c.samples << ", block " << c.maxBufferSize;
        EXPECT_EQ (model.getMaxBufferSize(), c.maxBufferSize == 0 ? 4096 : c.maxBufferSize);
    }
}

TEST (NamDsp, ResetRecordsRateSizesAndWarmsUpOnlyWhenAsked)
{
    CountingModel model (100);
    // With warm-up off, reset must only record the rate and size.
    model.setWarmUpOnReset (false);
    model.reset (44100.0, 64);
    EXPECT_TRUE (model.getHasProcessingSampleRate());
    EXPECT_EQ (model.getProcessingSampleRate(), 44100.0);
    EXPECT_EQ (model.getMaxBufferSize(), 64);
    EXPECT_TRUE (model.blocks.empty());

    model.setWarmUpOnReset (true);
    model.reset (48000.0, 64);
    // 100 samples in blocks of 64 are reached after the second block, at 128.
    EXPECT_EQ (model.blocks, (std::vector<int> { 64, 64 }));
}

TEST (NamDsp, DefaultProcessCopiesSharedChannelsAndZeroesTheRest)
{
    // 2 in / 1 out copies channel 0 only; 1 in / 2 out copies channel 0 and zeroes channel 1.
    for (auto [in, out] : std::vector<std::pair<int, int>> { { 2, 1 }, { 1, 2 }, { 2, 2 } })
    {
        nam::DSP model (in, out, 48000.0);
        // Outputs start at 7.0, so a channel the model leaves alone fails the comparison with
        // zeros.
        std::vector<std::vector<double>> inputs ((size_t) in), outputs ((size_t) out, std::vector<double> (4, 7.0));
        for (int c = 0; c < in; ++c)
            inputs[(size_t) c] = { 1.0 + c, -2.0, 3.5, 0.25 * c };
        std::vector<double*> inPtr, outPtr;
        for (auto& v : inputs)
            inPtr.push_back (v.data());
        for (auto& v : outputs)
            outPtr.push_back (v.data());

        model.process (inPtr.data(), outPtr.data(), 4);
        for (int c = 0; c < out; ++c)
            EXPECT_EQ (outputs[(size_t) c], c < in ? inputs[(size_t) c] : std::vector<double> (4, 0.0)) << in << " x " << out << " channel " << c;

        // Zero and negative counts only have to return; nothing is checked afterwards.
        model.process (inPtr.data(), outPtr.data(), 0);
        model.process (inPtr.data(), outPtr.data(), -3);
    }
}

TEST (NamDsp, DefaultProcessInPlace)
{
    nam::DSP model (1, 1, 48000.0);
    std::vector<double> data { 0.5, -0.5, 1.0 };
    double* channels[] = { data.data() };
    // Input and output are the same array, so the copy must leave the data as it was.
    model.process (channels, channels, 3);
    EXPECT_EQ (data, (std::vector<double> { 0.5, -0.5, 1.0 }));
}

TEST (NamBuffer, StartsWithThirtyTwoReceptiveFieldsOfZeroedHistory)
{
    // The history holds 32 receptive fields, 32 × 8 = 256. The offset starts at the receptive
    // field, so the first 8 slots are the zeroed past.
    BufferModel model (8);
    EXPECT_EQ (model.historyLength(), 256);
    EXPECT_EQ (model.getOffset(), 8);
    EXPECT_EQ (model.getReceptiveField(), 8);
}

TEST (NamBuffer, UpdateGrowsToAPowerOfTwoAndZeroesTheHistory)
{
    BufferModel model (8);
    std::vector<double> block (64);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = 0.5 + (double) i;
    double* inputs[] = { block.data() };

    // 2056 rounds up to the power of two 4096; after growing, the offset is back at the receptive
    // field and the slots before it are zero.
    model.updateBuffers (inputs, 64); // need 32 * 64 + 8 = 2056
    EXPECT_EQ (model.historyLength(), 4096);
    EXPECT_EQ (model.getOffset(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (model.history (i), 0.0f);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (model.history (8 + i), (float) block[(size_t) i]);
    EXPECT_EQ (model.outputLength(), 64u);

    model.advance (64);
    model.updateBuffers (inputs, 32); // shorter block: no growth, nothing lost
    EXPECT_EQ (model.historyLength(), 4096);
    EXPECT_EQ (model.history (8 + 63), (float) block[63]);
}

TEST (NamBuffer, ZeroReceptiveFieldStartsEmptyAndGrowsToThirtyTwo)
{
    // 32 × 0 leaves the history empty; one frame needs 32 × 1 + 0 = 32, already a power of two.
    BufferModel model (0);
    EXPECT_EQ (model.historyLength(), 0);
    double sample = 0.75;
    double* inputs[] = { &sample };
    model.updateBuffers (inputs, 1);
    EXPECT_EQ (model.historyLength(), 32);
    EXPECT_EQ (model.history (0), 0.75f);
}

TEST (NamBuffer, RewindKeepsExactlyTheReceptiveFieldBeforeTheOffset)
{
    constexpr int receptiveField = 4;
    BufferModel model (receptiveField);
    std::vector<double> block (16);
    double* inputs[] = { block.data() };

    // Blocks of 16 counting samples until the history is full; the next block must rewind.
    float next = 1.0f;
    int blocks = 0;
    // The first block needs 32 × 16 + 4 = 516 and grows the 128-slot history to 1024. The offset
    // then runs 4, 20, 36 and so on, and the loop stops after 63 blocks at offset 1012, because
    // 1012 + 16 > 1024.
    do
    {
        for (auto& s : block)
            s = next++;
        model.updateBuffers (inputs, 16);
        model.advance (16);
        ++blocks;
    } while (model.getOffset() + 16 <= model.historyLength());
    const int length = model.historyLength();
    EXPECT_EQ (length, 1024); // 32 * 16 + 4 rounded up
    EXPECT_EQ (blocks, (1024 - receptiveField) / 16);

    for (auto& s : block)
        s = next++;
    // This block no longer fits, so updateBuffers copies the last receptive-field samples to the
    // front and sets the offset back to 4 without growing.
    model.updateBuffers (inputs, 16);
    EXPECT_EQ (model.getOffset(), receptiveField);
    EXPECT_EQ (model.historyLength(), length);
    // The four samples before the new block are the last four of the previous block.
    const float lastOfPrevious = (float) (blocks * 16);
    // Samples count up from 1, so the last one written is 63 × 16 = 1008 and the front now holds
    // 1005 to 1008.
    for (int j = 0; j < receptiveField; ++j)
        EXPECT_EQ (model.history (j), lastOfPrevious - (float) (receptiveField - 1 - j));
    EXPECT_EQ (model.history (receptiveField), (float) block[0]);
}

TEST (NamBuffer, RefusesNegativeOrHugeReceptiveFields)
{
    // A negative field and one of 2^30 are both refused at construction with invalid_argument.
    EXPECT_THROW (BufferModel (-1), std::invalid_argument);
    EXPECT_THROW (BufferModel (1 << 30), std::invalid_argument);
}
