#pragma once

#include "nam/Activations.h"
#include "nam/BlendingActivation.h"
#include "nam/DilatedConv.h"
#include "nam/FiLM.h"
#include "nam/GatingActivation.h"
#include "nam/PointwiseConv.h"
#include "nam/WaveNetConfig.h"

#include <Eigen/Dense>

#include <memory>

namespace nam::wavenet
{
// One residual block of a layer array: dilated convolution plus condition mixin, activation
// (plain, gated or blended), optional 1x1s for the residual and head paths, and up to eight FiLMs.
class Layer
{
public:
    Layer (const LayerArrayParams& params, int index);

    void setWeights (WeightCursor& cursor);
    long long weightCount() const;
    void setMaxBufferSize (int maxBufferSize);

    // Audio thread: input has `channels` rows, condition `condition_size` rows.
    void process (const ConstMatrixView& input, const ConstMatrixView& condition, int numFrames);

    // The next layer's input.
    const Eigen::MatrixXf& getOutput() const { return output; }
    // What this layer adds to the array's head accumulator.
    const Eigen::MatrixXf& getHeadContribution() const { return zIsHeadOutput ? z : headOutput; }

    DilatedConv& getConv() { return conv; }
    const DilatedConv& getConv() const { return conv; }

private:
    template <typename Self, typename Fn>
    static void forEachFilm (Self& self, Fn&& fn);

    DilatedConv conv;
    PointwiseConv inputMixin;
    std::unique_ptr<PointwiseConv> layer1x1;
    std::unique_ptr<PointwiseConv> head1x1;
    Eigen::MatrixXf z;
    Eigen::MatrixXf output;
    Eigen::MatrixXf headOutput;
    std::shared_ptr<activations::Activation> activation;
    GatingMode gatingMode = GatingMode::None;
    int bottleneck = 0;
    bool zIsHeadOutput = false;
    std::unique_ptr<GatingActivation> gating;
    std::unique_ptr<BlendingActivation> blending;
    std::unique_ptr<FiLM> convPreFilm, convPostFilm, inputMixinPreFilm, inputMixinPostFilm, activationPreFilm,
        activationPostFilm, layer1x1PostFilm, head1x1PostFilm;
};
} // namespace nam::wavenet
