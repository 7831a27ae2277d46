#pragma once

#include "nam/Dsp.h"
#include "nam/LayerArray.h"
#include "nam/PostStackHead.h"
#include "nam/WaveNetConfig.h"

#include <Eigen/Dense>

#include <memory>
#include <optional>
#include <vector>

namespace nam::wavenet
{
// The general WaveNet: a chain of layer arrays whose head signals are chained from array to array,
// conditioned on the input itself or on the output of a nested condition model.
class WaveNet : public DSP
{
public:
    WaveNet (int inChannels, const std::vector<LayerArrayParams>& layerArrayParams, float headScale, bool withHead,
             std::optional<HeadParams> headParams, std::vector<float> weights, std::unique_ptr<DSP> conditionDsp,
             double expectedSampleRate);
    ~WaveNet() override;

    void warmUp() override;
    // Audio thread. A block longer than the prepared size is run in pieces of at most that size.
    void process (double** inputs, double** outputs, int numFrames) override;
    int warmUpSampleCount() const override { return receptiveField; }
    void setWarmUpOnReset (bool shouldWarmUp) override;
    void setMaxBufferSize (int newMaxBufferSize) override;

    float getHeadScale() const noexcept { return headScale; }
    const DSP* getConditionDsp() const noexcept { return conditionDsp.get(); }

protected:
    virtual void processCondition (int numFrames);
    virtual void setConditionInput (double** inputs, int numFrames);
    virtual int conditionChannels() const { return inChannels; }

private:
    void processBlock (double** inputs, double** outputs, int numFrames);
    void checkShapes (const std::vector<LayerArrayParams>& params, size_t index) const;
    template <typename Fn>
    void forEachDilatedConv (Fn&& fn);

    Eigen::MatrixXf conditionInput;
    Eigen::MatrixXf condition;
    std::unique_ptr<DSP> conditionDsp;
    std::vector<std::vector<double>> conditionDspInputs;
    std::vector<std::vector<double>> conditionDspOutputs;
    std::vector<double*> conditionDspInputPointers;
    std::vector<double*> conditionDspOutputPointers;
    std::vector<LayerArray> layerArrays;
    float headScale = 0.0f;
    std::unique_ptr<PostStackHead> postStackHead;
    Eigen::MatrixXf headBuffer;
    int receptiveField = 0;
    // Channel pointers of one piece of a block longer than the prepared size.
    std::vector<double*> pieceInputs;
    std::vector<double*> pieceOutputs;
};
} // namespace nam::wavenet
