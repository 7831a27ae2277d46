#pragma once

#include "nam/Activations.h"

#include <Eigen/Dense>

#include <memory>

namespace nam::wavenet
{
// Gated layer: the upper half of each column, activated, times the activated lower half (the gate).
class GatingActivation
{
public:
    GatingActivation (std::shared_ptr<activations::Activation> primary, std::shared_ptr<activations::Activation> secondary,
                      int channels);

    // Sizes the per-column buffers (preparing thread).
    void prepare();
    // Audio thread: leaves the result in the upper `channels` rows of the first numFrames columns of z.
    void apply (Eigen::MatrixXf& z, int numFrames);

private:
    std::shared_ptr<activations::Activation> primaryActivation;
    std::shared_ptr<activations::Activation> secondaryActivation;
    int channels;
    Eigen::VectorXf primaryBuffer;
    Eigen::VectorXf secondaryBuffer;
};
} // namespace nam::wavenet
