#include "nam/A2FastKernels.h"
#include "nam/A2ShapeMatcher.h"
#include "nam/Dsp.h"

#include <Eigen/Core>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace nam::wavenet::a2_fast
{
namespace
{
constexpr int headKernelSize = 16;
constexpr float leakySlope = 0.01f;

int nextPowerOfTwo (int atLeast)
{
    int n = 1;
    while (n < atLeast)
        n <<= 1;
    return n;
}

// Reads the flat weight list front to back.
class WeightStream
{
public:
    explicit WeightStream (const std::vector<float>& w) : weights (w) {}

    float next()
    {
        if (pos >= weights.size())
            throw std::runtime_error ("A2FastModel: weight stream exhausted");
        return weights[pos++];
    }

    // A C x C matrix stored output channel first, placed at [in][out].
    template <int C>
    void matrix (float* inOut)
    {
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < C; ++i)
                inOut[i * C + o] = next();
    }

    size_t remaining() const { return weights.size() - pos; }

private:
    const std::vector<float>& weights;
    size_t pos = 0;
};

// Keeps the mirror of a ring's first maxRows entries (units of `width` floats) behind its end
// current after entries [first, first + count) were written.
inline void updateMirror (float* ring, int length, int maxRows, int width, int first, int count)
{
    const int end = std::min (first + count, maxRows);
    if (first < end)
        std::copy (ring + size_t (first) * size_t (width), ring + size_t (end) * size_t (width),
                   ring + size_t (length + first) * size_t (width));
}

// A history of rows of C floats: a power-of-two ring followed by mirror rows that repeat its
// first rows, so a run of up to maxRows rows starting anywhere in the ring reads contiguously.
template <int C>
struct RowRing
{
    static void size (std::vector<float>& ring, int& length, int& mask, int reach, int maxRows)
    {
        length = nextPowerOfTwo (maxRows + reach);
        mask = length - 1;
        ring.assign (size_t (length + maxRows) * C, 0.0f);
    }

    // Audio thread.
    static int write (std::vector<float>& ring, int length, int mask, int pos, const float* rows, int n, int maxRows)
    {
        const int first = std::min (n, length - pos);
        std::copy (rows, rows + first * C, ring.data() + size_t (pos) * C);
        std::copy (rows + first * C, rows + n * C, ring.data());
        updateMirror (ring.data(), length, maxRows, C, pos, first);
        updateMirror (ring.data(), length, maxRows, C, 0, n - first);
        return (pos + n) & mask;
    }

    static void fill (std::vector<float>& ring, const float* row)
    {
        for (size_t r = 0; r < ring.size(); r += C)
            std::copy (row, row + C, ring.data() + r);
    }

    static void read (const std::vector<float>& ring, int r, float* row)
    {
        std::copy_n (ring.data() + size_t (r) * C, C, row);
    }
};

// The same history as C planes of `stride` floats, each a ring of one channel with its mirror.
template <int C>
struct PlaneRing
{
    static void size (std::vector<float>& ring, int& length, int& mask, int& stride, int reach, int maxRows)
    {
        length = nextPowerOfTwo (maxRows + reach);
        mask = length - 1;
        stride = paddedPlane (length + maxRows);
        ring.assign (size_t (stride) * C, 0.0f);
    }

    // Audio thread: frames [pos, pos + n) were written straight into the planes, those past the
    // ring's end into the mirror; moves those to the ring's start and updates the mirror.
    static int commit (std::vector<float>& ring, int length, int mask, int stride, int pos, int n, int maxRows)
    {
        const int inRing = std::min (n, length - pos);
        for (int c = 0; c < C; ++c)
        {
            float* plane = ring.data() + size_t (c) * size_t (stride);
            std::copy (plane + length, plane + length + (n - inRing), plane);
            updateMirror (plane, length, maxRows, 1, pos, inRing);
        }
        return (pos + n) & mask;
    }

    static void fill (std::vector<float>& ring, int stride, const float* row)
    {
        for (int c = 0; c < C; ++c)
            std::fill_n (ring.begin() + c * stride, stride, row[c]);
    }

    static void read (const std::vector<float>& ring, int stride, int r, float* row)
    {
        for (int c = 0; c < C; ++c)
            row[c] = ring[size_t (c * stride + r)];
    }

    // Rounded up to whole vectors, plus one so that the planes do not all fall on the same
    // cache sets.
    static int paddedPlane (int floats) { return (floats + 15) / 16 * 16 + 16; }
};

// Bounds from the signed channel count are written size_t { C }, which GCC does not flag.
template <int C>
struct A2FastLayer
{
    int kernelSize = 0;
    int dilation = 0;
    int reach = 0;
    std::vector<float> convWeights; // [tap][in][out]
    float convBias[size_t { C }] {};
    float mixinWeights[size_t { C }] {};
    float layer1x1Weights[size_t { C }][size_t { C }] {};
    float layer1x1Bias[size_t { C }] {};
    std::vector<float> ring;
    float warmRow[size_t { C }] {};
    int ringLength = 0;
    int ringMask = 0;
    int ringStride = 0; // planar histories only
    int writePos = 0;
};

template <int C>
class A2FastModel : public DSP
{
public:
    A2FastModel (const std::vector<float>& weights, double modelSampleRate)
        : DSP (1, 1, modelSampleRate)
    {
        for (int l = 0; l < A2LayerCount; ++l)
        {
            auto& layer = layers[l];
            layer.kernelSize = A2LayerKernelSizes[size_t (l)];
            // Checked here rather than per block, so that process never throws.
            if (layer.kernelSize != 15 && layer.kernelSize != 6)
                throw std::runtime_error ("A2FastModel: unexpected kernel_size " + std::to_string (layer.kernelSize));
            layer.dilation = A2LayerDilations[size_t (l)];
            layer.reach = layer.dilation * (layer.kernelSize - 1);
            layer.convWeights.assign (size_t (layer.kernelSize) * C * C, 0.0f);
        }
        readWeights (weights);
        warmUpSamples = headKernelSize;
        for (const auto& layer : layers)
            warmUpSamples += layer.reach;
    }

    // Preparing thread: weights, buffers, state and settled rows as they are now.
    std::unique_ptr<DSP> clone() const override { return std::make_unique<A2FastModel> (*this); }

    // Preparing thread: the first warm-up runs the network on silence and keeps its settled rows;
    // later ones put those rows back without running it.
    void warmUp() override
    {
        if (! snapshotTaken)
        {
            DSP::warmUp();
            for (auto& layer : layers)
                readRow (layer.ring, layer.ringStride, (layer.writePos - 1) & layer.ringMask, layer.warmRow);
            readRow (headRing, headRingStride, (headWritePos - 1) & headRingMask, headWarmRow);
            snapshotTaken = true;
            return;
        }
        for (auto& layer : layers)
        {
            fillRing (layer.ring, layer.ringStride, layer.warmRow);
            layer.writePos = layer.reach;
        }
        fillRing (headRing, headRingStride, headWarmRow);
        headWritePos = headKernelSize - 1;
    }

    // Audio thread. Allocates only for a block longer than the size it was prepared for, which
    // its owners never pass.
    void process (double** inputs, double** outputs, int numFrames) override
    {
        const int n = numFrames;
        if (n <= 0)
            return;
        if (n > maxBufferSize)
            setMaxBufferSize (n);
        if constexpr (C == 8)
        {
            if (planar)
            {
                processPlanar (inputs, outputs, n);
                return;
            }
        }

        for (int t = 0; t < n; ++t)
        {
            const float u = float (inputs[0][t]);
            inputBlock[size_t (t)] = u;
            for (int c = 0; c < C; ++c)
                residual[size_t (t * C + c)] = u * rechannelWeights[c];
        }
        std::fill_n (headSum.begin(), size_t (n) * C, 0.0f);

        for (auto& layer : layers)
        {
            const int p = layer.writePos;
            layer.writePos = RowRing<C>::write (layer.ring, layer.ringLength, layer.ringMask, p, residual.data(), n,
                                                maxBufferSize);
            if constexpr (C == 8)
            {
                if (vectorKernelEnabled())
                {
                    processLayerVector (layer, p, n, &layer == &layers[A2LayerCount - 1]);
                    continue;
                }
                if (n > 3)
                {
                    processLayerMatrix (layer, p, n);
                    continue;
                }
            }
            processLayerInline (layer, p, n);
        }

        processHead (n);
        for (int t = 0; t < n; ++t)
            outputs[0][t] = double (outputBlock[size_t (t)]);
    }

    int warmUpSampleCount() const override { return warmUpSamples; }

    // Also picks the history layout: planar, for the vector kernel in use, when blocks fill one of
    // its vectors (16 frames with AVX-512, 8 with AVX2). Models sized for 8 to 15 frames take the
    // AVX2 planar kernel and smaller ones the interleaved AVX2 kernel, which run those faster.
    void setMaxBufferSize (int m) override
    {
        DSP::setMaxBufferSize (m);
        planarKernel = m >= 16 ? vectorKernel() : std::min (vectorKernel(), VectorKernel::avx2);
        planar = C == 8 && planarKernel != VectorKernel::none && m >= 8;
        const size_t rows = size_t (std::max (0, m));
        // Planar layers write straight into the histories.
        residual.assign (planar ? 0 : rows * C, 0.0f);
        headSum.assign (planar ? 0 : rows * C, 0.0f);
        layerOut.assign (planar ? 0 : rows * C, 0.0f);
        inputBlock.assign (planar ? rows + 16 : rows, 0.0f);
        outputBlock.assign (planar ? rows + 16 : rows, 0.0f);
        for (auto& layer : layers)
        {
            if (planar)
                PlaneRing<C>::size (layer.ring, layer.ringLength, layer.ringMask, layer.ringStride, layer.reach, m);
            else
                RowRing<C>::size (layer.ring, layer.ringLength, layer.ringMask, layer.reach, m);
            layer.writePos = layer.reach;
        }
        if (planar)
            PlaneRing<C>::size (headRing, headRingLength, headRingMask, headRingStride, headKernelSize - 1, m);
        else
            RowRing<C>::size (headRing, headRingLength, headRingMask, headKernelSize - 1, m);
        headWritePos = headKernelSize - 1;
    }

private:
    using Rows = Eigen::Matrix<float, C, Eigen::Dynamic>;
    using Square = Eigen::Matrix<float, C, C>;
    using Column = Eigen::Matrix<float, C, 1>;

    static const float* row (const std::vector<float>& ring, int r) { return ring.data() + size_t (r) * C; }

    void readRow (const std::vector<float>& ring, int stride, int r, float* out) const
    {
        if (planar)
            PlaneRing<C>::read (ring, stride, r, out);
        else
            RowRing<C>::read (ring, r, out);
    }

    void fillRing (std::vector<float>& ring, int stride, const float* value) const
    {
        if (planar)
            PlaneRing<C>::fill (ring, stride, value);
        else
            RowRing<C>::fill (ring, value);
    }

    // Audio thread: the whole network on planar histories with the planar kernels. Each layer
    // writes its output straight into the next layer's history and the head's sum into the
    // head's, so that no block is copied from layer to layer.
    void processPlanar (double** inputs, double** outputs, int n)
    {
        for (int t = 0; t < n; ++t)
            inputBlock[size_t (t)] = float (inputs[0][t]);
        {
            auto& first = layers[0];
            for (int c = 0; c < C; ++c)
            {
                float* plane = first.ring.data() + size_t (c) * size_t (first.ringStride) + first.writePos;
                for (int t = 0; t < n; ++t)
                    plane[t] = inputBlock[size_t (t)] * rechannelWeights[c];
            }
        }
        const int h = headWritePos;
        for (int c = 0; c < C; ++c)
            std::fill_n (headRing.data() + size_t (c) * size_t (headRingStride) + h, n, 0.0f);

        A2PlanarLayerBlock block {};
        block.input = inputBlock.data();
        block.headSum = headRing.data() + h;
        block.headStride = headRingStride;
        for (int l = 0; l < A2LayerCount; ++l)
        {
            auto& layer = layers[l];
            const int p = layer.writePos;
            layer.writePos = PlaneRing<C>::commit (layer.ring, layer.ringLength, layer.ringMask, layer.ringStride, p, n,
                                                   maxBufferSize);
            block.convWeights = layer.convWeights.data();
            block.kernelSize = layer.kernelSize;
            for (int k = 0; k < layer.kernelSize; ++k)
                block.tapStarts[k] = layer.ring.data() + ((p - layer.dilation * (layer.kernelSize - 1 - k)) & layer.ringMask);
            block.ringStride = layer.ringStride;
            block.convBias = layer.convBias;
            block.mixinWeights = layer.mixinWeights;
            block.layer1x1Weights = &layer.layer1x1Weights[0][0];
            block.layer1x1Bias = layer.layer1x1Bias;
            block.residual = nullptr;
            if (l + 1 < A2LayerCount)
            {
                auto& next = layers[l + 1];
                block.residual = next.ring.data() + next.writePos;
                block.residualStride = next.ringStride;
            }
            processPlanarLayerBlock8 (planarKernel, block, n);
        }

        headWritePos = PlaneRing<C>::commit (headRing, headRingLength, headRingMask, headRingStride, h, n, maxBufferSize);
        A2PlanarHeadBlock head {};
        head.weights = &headWeights[0][0];
        for (int k = 0; k < headKernelSize; ++k)
            head.tapStarts[k] = headRing.data() + ((h - (headKernelSize - 1) + k) & headRingMask);
        head.ringStride = headRingStride;
        head.bias = headBias;
        head.scale = headScale;
        head.output = outputBlock.data();
        processPlanarHeadBlock8 (planarKernel, head, n);
        for (int t = 0; t < n; ++t)
            outputs[0][t] = double (outputBlock[size_t (t)]);
    }

    // Audio thread: the fused vector kernel (8 channels only).
    void processLayerVector (A2FastLayer<C>& layer, int p, int n, bool last)
    {
        A2FastLayerBlock block {};
        block.convWeights = layer.convWeights.data();
        block.kernelSize = layer.kernelSize;
        for (int k = 0; k < layer.kernelSize; ++k)
            block.tapRows[k] = row (layer.ring, (p - layer.dilation * (layer.kernelSize - 1 - k)) & layer.ringMask);
        block.convBias = layer.convBias;
        block.mixinWeights = layer.mixinWeights;
        block.layer1x1Weights = &layer.layer1x1Weights[0][0];
        block.layer1x1Bias = layer.layer1x1Bias;
        block.input = inputBlock.data();
        block.headSum = headSum.data();
        // Nothing reads the last layer's residual.
        block.residual = last ? nullptr : residual.data();
        processLayerBlock8 (block, n);
    }

    // Audio thread: tap sums as C x C by C x n products, then the per-channel steps over the block.
    void processLayerMatrix (A2FastLayer<C>& layer, int p, int n)
    {
        Eigen::Map<Rows> out (layerOut.data(), C, n);
        for (int k = 0; k < layer.kernelSize; ++k)
        {
            const int s = (p - layer.dilation * (layer.kernelSize - 1 - k)) & layer.ringMask;
            // Weights are stored [in][out]: column-major with out as the row index.
            Eigen::Map<const Square> w (layer.convWeights.data() + size_t (k) * C * C);
            Eigen::Map<const Rows> source (row (layer.ring, s), C, n);
            if (k == 0)
                out.noalias() = w * source;
            else
                out.noalias() += w * source;
        }
        Eigen::Map<const Column> bias (layer.convBias);
        Eigen::Map<const Column> mixin (layer.mixinWeights);
        Eigen::Map<const Eigen::Matrix<float, 1, Eigen::Dynamic>> input (inputBlock.data(), 1, n);
        out.colwise() += bias;
        out.noalias() += mixin * input;
        out = out.cwiseMax (out * leakySlope);

        Eigen::Map<Rows> sum (headSum.data(), C, n);
        sum += out;
        Eigen::Map<Rows> res (residual.data(), C, n);
        Eigen::Map<const Square> w1x1 (&layer.layer1x1Weights[0][0]);
        res.noalias() += w1x1 * out;
        res.colwise() += Eigen::Map<const Column> (layer.layer1x1Bias);
    }

    // Audio thread: one pass per frame doing every step of the layer.
    void processLayerInline (A2FastLayer<C>& layer, int p, int n)
    {
        for (int t = 0; t < n; ++t)
        {
            float z[size_t { C }];
            std::copy_n (layer.convBias, C, z);
            for (int k = 0; k < layer.kernelSize; ++k)
            {
                const int s = (p - layer.dilation * (layer.kernelSize - 1 - k)) & layer.ringMask;
                const float* x = row (layer.ring, s + t);
                const float* w = layer.convWeights.data() + size_t (k) * C * C;
                for (int i = 0; i < C; ++i)
                    for (int o = 0; o < C; ++o)
                        z[o] += w[i * C + o] * x[i];
            }
            const float u = inputBlock[size_t (t)];
            float* sum = headSum.data() + size_t (t) * C;
            for (int o = 0; o < C; ++o)
            {
                z[o] += layer.mixinWeights[o] * u;
                z[o] = z[o] < 0.0f ? leakySlope * z[o] : z[o];
                sum[o] += z[o];
            }
            float* res = residual.data() + size_t (t) * C;
            for (int o = 0; o < C; ++o)
            {
                float r = layer.layer1x1Bias[o];
                for (int i = 0; i < C; ++i)
                    r += layer.layer1x1Weights[i][o] * z[i];
                res[o] += r;
            }
        }
    }

    // Audio thread.
    void processHead (int n)
    {
        const int p = headWritePos;
        headWritePos = RowRing<C>::write (headRing, headRingLength, headRingMask, p, headSum.data(), n, maxBufferSize);
        if constexpr (C == 8)
        {
            if (vectorKernelEnabled())
            {
                A2FastHeadBlock block {};
                block.weights = &headWeights[0][0];
                for (int k = 0; k < headKernelSize; ++k)
                    block.tapRows[k] = row (headRing, (p - (headKernelSize - 1) + k) & headRingMask);
                block.bias = headBias;
                block.scale = headScale;
                block.output = outputBlock.data();
                processHeadBlock8 (block, n);
                return;
            }
        }
        for (int t = 0; t < n; ++t)
        {
            float y = headBias;
            for (int k = 0; k < headKernelSize; ++k)
            {
                const float* x = row (headRing, (p - (headKernelSize - 1) + k + t) & headRingMask);
                for (int c = 0; c < C; ++c)
                    y += headWeights[k][c] * x[c];
            }
            outputBlock[size_t (t)] = y * headScale;
        }
    }

    void readWeights (const std::vector<float>& weights)
    {
        WeightStream stream (weights);
        for (auto& w : rechannelWeights)
            w = stream.next();
        for (auto& layer : layers)
        {
            for (int o = 0; o < C; ++o)
                for (int i = 0; i < C; ++i)
                    for (int k = 0; k < layer.kernelSize; ++k)
                        layer.convWeights[size_t ((k * C + i) * C + o)] = stream.next();
            for (auto& b : layer.convBias)
                b = stream.next();
            for (auto& w : layer.mixinWeights)
                w = stream.next();
            stream.matrix<C> (&layer.layer1x1Weights[0][0]);
            for (auto& b : layer.layer1x1Bias)
                b = stream.next();
        }
        for (int c = 0; c < C; ++c)
            for (int k = 0; k < headKernelSize; ++k)
                headWeights[k][c] = stream.next();
        headBias = stream.next();
        headScale = stream.next();
        if (stream.remaining() > 0)
            throw std::runtime_error ("A2FastModel: weight stream has " + std::to_string (stream.remaining())
                                      + " trailing bytes");
    }

    A2FastLayer<C> layers[A2LayerCount];
    float rechannelWeights[size_t { C }] {};
    float headWeights[headKernelSize][size_t { C }] {};
    float headBias = 0.0f;
    float headScale = 1.0f;
    std::vector<float> headRing;
    float headWarmRow[size_t { C }] {};
    int headRingLength = 0;
    int headRingMask = 0;
    int headRingStride = 0;
    int headWritePos = 0;
    bool planar = false;
    VectorKernel planarKernel = VectorKernel::none; // the one the planar histories were sized for
    std::vector<float> residual;
    std::vector<float> headSum;
    std::vector<float> layerOut;
    std::vector<float> inputBlock;
    std::vector<float> outputBlock;
    int warmUpSamples = 0;
    bool snapshotTaken = false;
};
} // namespace

void A2FastConfig::create (std::unique_ptr<DSP>& out, std::vector<float> weights, double expectedSampleRate)
{
    std::unique_ptr<DSP> model;
    if (channels == 8)
        model = std::make_unique<A2FastModel<8>> (weights, expectedSampleRate);
    else if (channels == 3)
        model = std::make_unique<A2FastModel<3>> (weights, expectedSampleRate);
    else
        throw std::runtime_error ("A2FastConfig: unsupported channel count " + std::to_string (channels));
    out = std::move (model);
}
} // namespace nam::wavenet::a2_fast
