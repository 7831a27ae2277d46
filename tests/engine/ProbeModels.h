#pragma once

#include "nam/Dsp.h"
#include "nam/ModelLoader.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

// "ProbeGain": a one-channel model that multiplies by its config's "gain", notes its resets and
// notices a reset that arrives while it is processing. Registered by the engine tests.
namespace nam_test
{
inline const std::string probeArchitecture = "ProbeGain";

class ProbeModel : public nam::DSP
{
public:
    ProbeModel (double gain, double expectedSampleRate);
    ~ProbeModel() override;

    void process (double** inputs, double** outputs, int numFrames) override;
    void reset (double sampleRate, int blockSize) override;
    int warmUpSampleCount() const override { return 0; }

    double gain;
    std::atomic<int> resets { 0 };
    std::atomic<double> lastResetRate { 0.0 };
    std::atomic<int> lastResetSize { -1 };
    std::atomic<bool> inside { false };
    std::atomic<int> resetsWhileInside { 0 };
};

// A model document of the probe; sampleRate < 0 leaves "sample_rate" out.
nlohmann::json probeDocument (double gain, double sampleRate = -1.0);

// Loads a document whose model must be of the given class.
template <typename Model>
std::unique_ptr<Model> loadModelAs (const nlohmann::json& document)
{
    std::unique_ptr<nam::DSP> model;
    nam::loadModelFromJson (model, document);
    if (dynamic_cast<Model*> (model.get()) == nullptr)
        throw std::runtime_error ("the document holds another kind of model");
    return std::unique_ptr<Model> (static_cast<Model*> (model.release()));
}

// Probes destroyed on a thread: the thread the test marks as its audio thread.
void setWatchedThread (std::thread::id id);
int probesDestroyedOnWatchedThread();
} // namespace nam_test
