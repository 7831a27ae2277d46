/*
 * Implements the Linear architecture: FIR impulse responses, one per channel pair or one shared,
 * plus output biases, read from a JSON config and a flat weight list. create checks the channel
 * layout, the weight count and the memory limits, splits the weights into responses and biases,
 * and builds a Linear. reset resamples the trained responses to the processing rate.
 * setMaxBufferSize then sizes the input history, and prepareImplementation picks either direct dot
 * products or a partitioned convolver whose leading taps are computed directly. process appends
 * the block to the history, runs whichever path was prepared and advances offset.
 */
#include "nam/architectures/Linear.h"

#include "dsp/DotProduct.h"
#include "nam/JsonNumbers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace nam
{
namespace linear
{
namespace
{
// Limits that keep a hostile or broken file from asking for more memory than any real filter needs:
// at most 64 channels, an input history of at most 2^26 floats per channel and 2^28 over all
// channels (1 GiB), and at most 2^26 taps over all channel pairs or impulse responses.
constexpr int maxChannels = 64;
constexpr int64_t maxHistoryPerChannel = int64_t (1) << 26;
constexpr int64_t maxHistoryTotal = int64_t (1) << 28;
constexpr int64_t maxTotalTaps = int64_t (1) << 26;
constexpr int historyBlocks = 32;
// warmUp sizes a model reset with no block size for blocks of this many frames.
constexpr int warmUpBlockSize = 4096;

bool historyFits (int64_t length, int inChannels)
{
    // The first test keeps the length within an int. Four channels of 2^26 frames reach exactly
    // 2^28 and pass; five would exceed it.
    return length < (int64_t (1) << 31) && length <= maxHistoryPerChannel && length * inChannels <= maxHistoryTotal;
}

int64_t responseCount (int inChannels, int outChannels)
{
    // Equal channel counts share one response; otherwise there is one per channel of the wider
    // side, e.g. 1 in and 4 out gives 4.
    return inChannels == outChannels ? 1 : std::max (inChannels, outChannels);
}

bool tapsFit (int64_t length, int inChannels, int outChannels)
{
    // The wider side's channel count is never below responseCount, so this bounds the taps over
    // every response.
    return length * std::max (inChannels, outChannels) <= maxTotalTaps;
}

LinearImplementation parseImplementation (const nlohmann::json& config)
{
    // A missing key means Auto; matching ignores case, so "FFT" chooses Fft, while the error
    // quotes the name as written.
    const auto found = config.find ("implementation");
    if (found == config.end())
        return LinearImplementation::Auto;

    const auto written = found->get<std::string>();
    std::string name = written;
    for (auto& c : name)
        c = (char) std::tolower ((unsigned char) c);
    if (name == "auto")
        return LinearImplementation::Auto;
    if (name == "old" || name == "direct" || name == "legacy")
        return LinearImplementation::Direct;
    if (name == "fft" || name == "partitioned_fft" || name == "partitioned-fft")
        return LinearImplementation::Fft;
    throw std::runtime_error ("Unsupported Linear implementation: " + written);
}

const nlohmann::json& requiredKey (const nlohmann::json& config, const char* key)
{
    if (! config.is_object())
        return config.at (key); // the library's type error for a config that is not an object
    const auto found = config.find (key);
    if (found == config.end())
        throw std::runtime_error (std::string ("Linear config is missing \"") + key + "\"");
    return *found;
}
} // namespace

std::unique_ptr<ModelConfig> parseLinearConfig (const nlohmann::json& config, double)
{
    auto parsed = std::make_unique<LinearConfig>();
    parsed->receptiveField = json_numbers::readInt (requiredKey (config, "receptive_field"));
    parsed->hasBias = requiredKey (config, "bias").get<bool>();
    parsed->inChannels = json_numbers::readIntOr (config, "in_channels", 1);
    parsed->outChannels = json_numbers::readIntOr (config, "out_channels", 1);
    // Channel counts and the receptive field are only read here; create checks them.
    parsed->implementation = parseImplementation (config);
    return parsed;
}

void LinearConfig::create (std::unique_ptr<DSP>& out, std::vector<float> weights, double expectedSampleRate)
{
    if (inChannels <= 0 || outChannels <= 0)
        throw std::runtime_error ("Channel counts must be positive");
    if (receptiveField < 0)
        throw std::runtime_error ("Linear receptive_field must not be negative");
    // Allowed layouts: equal counts, one input to many outputs, or many inputs to one output.
    if (outChannels != 1 && inChannels != 1 && inChannels != outChannels)
        throw std::runtime_error ("Linear requires equal channel counts or one input/output channel");

    const int64_t responses = responseCount (inChannels, outChannels);
    // Many inputs summed into one output take a single bias; otherwise there is one per response.
    // Example: 1 in, 2 out, receptive field 3, with bias: 2 responses, 6 taps and 2 biases, so 8
    // weights.
    const int64_t biasCount = inChannels > 1 && outChannels == 1 ? 1 : responses;
    const int64_t taps = responses * receptiveField;
    if ((int64_t) weights.size() != taps + (hasBias ? biasCount : 0))
        throw std::runtime_error ("Linear parameter count does not match impulse responses and output biases");

    // Sizes are checked before anything of the model is allocated.
    if (inChannels > maxChannels || outChannels > maxChannels)
        throw std::length_error ("Linear supports at most " + std::to_string (maxChannels) + " channels");
    if (! historyFits (historyBlocks * (int64_t) receptiveField, inChannels))
        throw std::length_error ("Linear input buffer is too large");
    if (! tapsFit (receptiveField, inChannels, outChannels))
        throw std::length_error ("Linear impulse responses are too large");

    std::vector<std::vector<float>> impulseResponses ((size_t) responses);
    for (int64_t r = 0; r < responses; ++r)
    {
        // Responses lie one after another, receptiveField taps each, with the biases after all of
        // them.
        const auto first = weights.begin() + (std::ptrdiff_t) (r * receptiveField);
        impulseResponses[(size_t) r].assign (first, first + receptiveField);
    }
    std::vector<float> biases ((size_t) outChannels, 0.0f);
    if (hasBias)
        for (int o = 0; o < outChannels; ++o)
            biases[(size_t) o] = weights[(size_t) (taps + (biasCount == 1 ? 0 : o))];
    weights = {};

    out = std::make_unique<Linear> (inChannels, outChannels, receptiveField, expectedSampleRate,
                                    std::move (impulseResponses), std::move (biases), implementation);
}

std::vector<float> resampleImpulseResponse (const std::vector<float>& x, double fromRate, double toRate)
{
    // The response is resampled by toRate / fromRate with Catmull-Rom cubic interpolation, and
    // each tap is scaled by fromRate / toRate so the summed gain stays about the same as the tap
    // count changes. From 48 kHz to 96 kHz, 100 taps become 200; output tap k reads position k / 2
    // and is halved.
    const double ratio = toRate / fromRate;
    const double gain = fromRate / toRate;
    const double wanted = std::ceil (ratio * (double) x.size());
    if (! std::isfinite (wanted) || wanted > (double) std::numeric_limits<int>::max())
        throw std::length_error ("Resampled Linear impulse response is too large");

    const auto length = (int64_t) x.size();
    // Taps outside the response count as zero, so both ends blend toward silence.
    auto at = [&x, length] (int64_t i) { return i >= 0 && i < length ? (double) x[(size_t) i] : 0.0; };
    // At least one tap, so an empty response still yields a single zero tap.
    std::vector<float> y ((size_t) std::max (wanted, 1.0));
    for (size_t k = 0; k < y.size(); ++k)
    {
        const double p = (double) k / ratio;
        const double whole = std::floor (p);
        const double t = p - whole;
        const auto i = (int64_t) whole;
        const double a = at (i - 1), b = at (i), c = at (i + 1), d = at (i + 2);
        const double value = b + 0.5 * t * ((c - a) + t * ((2.0 * a - 5.0 * b + 4.0 * c - d) + t * (3.0 * (b - c) + d - a)));
        y[k] = (float) (gain * value);
    }
    return y;
}

const bool registerLinearArchitecture = (registerConfigParser ("Linear", parseLinearConfig), true);
} // namespace linear

// trainedImpulseResponses keeps the taps as trained, so every reset resamples from them and not
// from an earlier resampled set.
Linear::Linear (int inChannels_, int outChannels_, int receptiveField_, double expectedSampleRate_,
                std::vector<std::vector<float>> responses, std::vector<float> outputBiases,
                linear::LinearImplementation requested)
    : Buffer (inChannels_, outChannels_, receptiveField_, expectedSampleRate_),
      biases (std::move (outputBiases)),
      trainedImpulseResponses (responses),
      impulseResponses (std::move (responses)),
      requestedImplementation (requested)
{
    rebuildReversedKernels();
    prepareImplementation();
}

Linear::~Linear() = default;

bool Linear::adaptsToSampleRate() const
{
    return std::isfinite (expectedSampleRate) && expectedSampleRate > 0.0;
}

void Linear::rebuildReversedKernels()
{
    // Reversed so that a forward dot product over the history window ending at the current frame
    // computes the convolution, with the first tap meeting the newest sample.
    reversedKernels.resize (impulseResponses.size());
    for (size_t r = 0; r < impulseResponses.size(); ++r)
        reversedKernels[r].assign (impulseResponses[r].rbegin(), impulseResponses[r].rend());
}

void Linear::setTransform (linear::LinearTransform newTransform)
{
    transform = newTransform;
    prepareImplementation();
}

void Linear::prepareImplementation()
{
    using linear::LinearImplementation;
    auto choice = requestedImplementation;
    if (choice == LinearImplementation::Auto)
        choice = linear::linearPlanRow (receptiveField).autoChoice;

    if (choice == LinearImplementation::Direct)
    {
        convolver.reset();
        activeImplementation = 1;
        return;
    }

    // Built aside first, so that a failure leaves the model as it was.
    const int head = std::min (linear::linearPlanRow (receptiveField).headLength, receptiveField);
    std::vector<std::vector<float>> heads (impulseResponses.size());
    for (size_t r = 0; r < impulseResponses.size(); ++r)
        heads[r].assign (impulseResponses[r].rend() - head, impulseResponses[r].rend());
    auto built = std::make_unique<linear::LinearConvolver> (impulseResponses, channelPairs(), transform);

    headKernels = std::move (heads);
    convolver = std::move (built);
    activeImplementation = 2;
}

void Linear::reset (double sampleRate, int newMaxBufferSize)
{
    // All of these checks, and the size checks below, come before any state changes, so a rejected
    // reset leaves the model as it was.
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
        throw std::invalid_argument ("Linear processing sample rate must be finite and positive");
    if (! (expectedSampleRate == -1.0 || (std::isfinite (expectedSampleRate) && expectedSampleRate > 0.0)))
        throw std::invalid_argument ("Linear training sample rate must be finite and positive, or unknown (-1)");
    if (newMaxBufferSize < 0)
        throw std::invalid_argument ("Linear maximum buffer size must be non-negative");

    // -1 marks an unknown training rate; resampling happens only for a known rate that differs.
    const bool resample = expectedSampleRate != -1.0 && expectedSampleRate != sampleRate;
    const auto trainedLength = (int64_t) trainedImpulseResponses.front().size();
    int64_t newLength = trainedLength;
    if (resample)
    {
        // Computed as resampleImpulseResponse will compute it: 1000 taps trained at 48 kHz become
        // ceil(2 * 1000) = 2000 at 96 kHz, never fewer than 1.
        const double wanted = std::ceil (sampleRate / expectedSampleRate * (double) trainedLength);
        if (! (wanted <= (double) std::numeric_limits<int>::max())
            || ! linear::tapsFit (std::max ((int64_t) wanted, int64_t (1)), inChannels, outChannels))
            throw std::length_error ("Resampled Linear impulse response is too large");
        newLength = std::max ((int64_t) wanted, int64_t (1));
    }

    // The sizes the buffers will have, checked before anything changes; a reset with no block
    // size is warmed up with the warm-up block.
    const int sizedBlock = newMaxBufferSize == 0 && warmUpOnReset ? linear::warmUpBlockSize : newMaxBufferSize;
    // Continuing the example, 512-frame blocks need 2000 + 32 * 512 = 18384 history frames per
    // channel.
    if (! linear::historyFits (newLength + linear::historyBlocks * (int64_t) sizedBlock, inChannels))
        throw std::length_error ("Linear input buffer is too large");

    auto responses = trainedImpulseResponses;
    if (resample)
        for (auto& response : responses)
            response = linear::resampleImpulseResponse (response, expectedSampleRate, sampleRate);

    impulseResponses = std::move (responses);
    // The receptive field follows the resampled length, so the kernels and history sizes below use
    // it.
    receptiveField = (int) impulseResponses.front().size();
    rebuildReversedKernels();
    processingSampleRate = sampleRate;
    hasProcessingSampleRate = true;
    // Resizes the history for the new receptive field and rebuilds the implementation before
    // warmUp runs.
    setMaxBufferSize (newMaxBufferSize);
    if (warmUpOnReset)
        warmUp();
}

void Linear::setMaxBufferSize (int newMaxBufferSize)
{
    // Throws before any member changes; the history holds the receptive field plus 32 blocks.
    if (newMaxBufferSize < 0
        || ! linear::historyFits (receptiveField + linear::historyBlocks * (int64_t) newMaxBufferSize, inChannels))
        throw std::length_error ("Linear input buffer is too large");

    maxBufferSize = newMaxBufferSize;
    setReceptiveField (receptiveField, receptiveField + linear::historyBlocks * newMaxBufferSize);
    for (auto& output : outputs)
        output.resize ((size_t) newMaxBufferSize);
    // The convolver and head kernels are rebuilt from the current responses each time the size
    // changes.
    prepareImplementation();
}

// Audio thread.
void Linear::process (double** inputs, double** outputs_, int numFrames)
{
    // An empty or negative block leaves the history and offset untouched.
    if (numFrames <= 0)
        return;

    updateBuffers (inputs, numFrames);
    // The FFT path runs only when prepareImplementation built a convolver.
    if (activeImplementation == 2 && convolver != nullptr)
        processFft (outputs_, numFrames);
    else
        processDirect (outputs_, numFrames);
    offset += numFrames;
}

// Audio thread: every output sample is its bias plus one float dot product per channel pair.
void Linear::processDirect (double** outputs_, int numFrames)
{
    for (int o = 0; o < outChannels; ++o)
        std::fill_n (outputs_[o], numFrames, (double) biases[(size_t) o]);

    for (int k = 0; k < channelPairs(); ++k)
    {
        const auto& kernel = reversedKernels[(size_t) responseOf (k)];
        // The window spans receptiveField frames ending at frame offset, the block's first frame;
        // frame j shifts it by j.
        const float* history = inputHistory[(size_t) inputOf (k)].data() + offset - receptiveField + 1;
        double* out = outputs_[outputOf (k)];
        for (int j = 0; j < numFrames; ++j)
            out[j] += (double) velmora::dotProduct (kernel.data(), history + j, receptiveField);
    }
}

// Audio thread: frame by frame, the head taps directly and the rest from the convolver.
void Linear::processFft (double** outputs_, int numFrames)
{
    const int head = convolver->getHeadLength();
    for (int i = 0; i < numFrames; ++i)
    {
        for (int o = 0; o < outChannels; ++o)
            outputs_[o][i] = (double) biases[(size_t) o];

        for (int k = 0; k < channelPairs(); ++k)
        {
            const int ir = responseOf (k);
            const float* history = inputHistory[(size_t) inputOf (k)].data() + offset + i;
            // The convolver's stage output for this pair is taken before this frame's input sample
            // is fed to it, while the head kernel reads the newest head frames straight from the
            // history.
            const float y = convolver->takeStageOutput (k, ir);
            const float h = velmora::dotProduct (headKernels[(size_t) ir].data(), history - head + 1, head);
            double& out = outputs_[outputOf (k)][i];
            out += (double) h;
            out += (double) y;
            convolver->feed (k, ir, *history);
        }
        // Runs once per frame, after every pair has taken its output and fed its sample.
        convolver->advanceFrame();
    }
}
} // namespace nam
