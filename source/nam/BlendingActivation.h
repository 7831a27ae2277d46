#pragma once

#include "nam/Activations.h"

#include <Eigen/Dense>

#include <memory>

namespace nam::wavenet
{
// Blended layer: the activated lower half of each column (the gate) mixes the activated upper half
// with the raw upper half.
class BlendingActivation
{
public:
    BlendingActivation (std::shared_ptr<activations::Activation> primary,
                        std::shared_ptr<activations::Activation> secondary, int channels);

    // Sizes the per-column buffers (preparing thread).
    void prepare();
    // Audio thread: leaves the result in the upper `channels` rows of the first numFrames columns of z.
    void apply (Eigen::MatrixXf& z, int numFrames);

private:
    std::shared_ptr<activations::Activation> primaryActivation;
    std::shared_ptr<activations::Activation> secondaryActivation;
    int channels;
    Eigen::VectorXf rawBuffer;
    Eigen::VectorXf activatedBuffer;
    Eigen::VectorXf gateBuffer;
};
} // namespace nam::wavenet
