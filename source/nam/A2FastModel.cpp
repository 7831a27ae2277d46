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
        std::copy (ring.data(), ring.data() + size_t (maxRows) * C, ring.data() + size_t (length) * C);
        return (pos + n) & mask;
    }

    static void fill (std::vector<float>& ring, const float* row)
    {
        for (size_t r = 0; r < ring.size(); r += C)
            std::copy (row, row + C, ring.data() + r);
    }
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
                std::copy_n (row (layer.ring, (layer.writePos - 1) & layer.ringMask), C, layer.warmRow);
            std::copy_n (row (headRing, (headWritePos - 1) & headRingMask), C, headWarmRow);
            snapshotTaken = true;
            return;
        }
        for (auto& layer : layers)
        {
            RowRing<C>::fill (layer.ring, layer.warmRow);
            layer.writePos = layer.reach;
        }
        RowRing<C>::fill (headRing, headWarmRow);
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
                    processLayerVector (layer, p, n);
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

    void setMaxBufferSize (int m) override
    {
        DSP::setMaxBufferSize (m);
        const size_t rows = size_t (std::max (0, m));
        residual.assign (rows * C, 0.0f);
        headSum.assign (rows * C, 0.0f);
        layerOut.assign (rows * C, 0.0f);
        inputBlock.assign (rows, 0.0f);
        outputBlock.assign (rows, 0.0f);
        for (auto& layer : layers)
        {
            RowRing<C>::size (layer.ring, layer.ringLength, layer.ringMask, layer.reach, m);
            layer.writePos = layer.reach;
        }
        RowRing<C>::size (headRing, headRingLength, headRingMask, headKernelSize - 1, m);
        headWritePos = headKernelSize - 1;
    }

private:
    using Rows = Eigen::Matrix<float, C, Eigen::Dynamic>;
    using Square = Eigen::Matrix<float, C, C>;
    using Column = Eigen::Matrix<float, C, 1>;

    static const float* row (const std::vector<float>& ring, int r) { return ring.data() + size_t (r) * C; }

    // Audio thread: the fused vector kernel (8 channels only).
    void processLayerVector (A2FastLayer<C>& layer, int p, int n)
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
        block.residual = residual.data();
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
    int headWritePos = 0;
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
