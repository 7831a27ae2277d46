/*
 * Registers a "ProbeGain" architecture with the model loader and implements the model that loaded
 * documents of it produce. The registered parser reads "gain" (default 1.0) into a ProbeConfig,
 * whose create builds a ProbeModel at the given rate. The model scales its one channel, counts its
 * resets and those that land while a block is under way, and counts destructions that happen on
 * the thread a test marks with setWatchedThread.
 */
#include "ProbeModels.h"

#include "nam/ModelLoader.h"

#include <mutex>

namespace nam_test
{
namespace
{
// Guards watchedThread, which the destructor reads and setWatchedThread writes from different
// threads.
std::mutex watchMutex;
std::thread::id watchedThread;
std::atomic<int> destroyedOnWatched { 0 };

class ProbeConfig : public nam::ModelConfig
{
public:
    explicit ProbeConfig (double g) : gain (g) {}
    void create (std::unique_ptr<nam::DSP>& out, std::vector<float>, double rate) override
    {
        out = std::make_unique<ProbeModel> (gain, rate);
    }
    double gain;
};

// Runs during static initialization, so the parser exists before any test loads a probe document.
const bool probeRegistered = [] {
    nam::registerConfigParser (probeArchitecture, [] (const nlohmann::json& config, double) -> std::unique_ptr<nam::ModelConfig> {
        return std::make_unique<ProbeConfig> (config.value ("gain", 1.0));
    });
    return true;
}();
} // namespace

ProbeModel::ProbeModel (double g, double rate) : nam::DSP (1, 1, rate), gain (g) {}

ProbeModel::~ProbeModel()
{
    const std::lock_guard<std::mutex> lock (watchMutex);
    // A default thread id stands for no thread, so nothing is counted until a test sets one.
    if (std::this_thread::get_id() == watchedThread)
        ++destroyedOnWatched;
}

void ProbeModel::process (double** inputs, double** outputs, int numFrames)
{
    inside.store (true);
    // Gives a control thread time to act while this block is under way.
    std::this_thread::yield();
    for (int i = 0; i < numFrames; ++i)
        outputs[0][i] = gain * inputs[0][i];
    inside.store (false);
}

void ProbeModel::reset (double sampleRate, int blockSize)
{
    // inside is true only between the two stores in process, so this counts a reset that raced a
    // block.
    if (inside.load())
        ++resetsWhileInside;
    nam::DSP::reset (sampleRate, blockSize);
    lastResetRate.store (sampleRate);
    lastResetSize.store (blockSize);
    ++resets;
}

nlohmann::json probeDocument (double gain, double sampleRate)
{
    nlohmann::json document { { "version", "0.5.4" }, { "architecture", probeArchitecture }, { "config", { { "gain", gain } } }, { "weights", nlohmann::json::array() } };
    // A negative rate leaves the key out, letting tests load documents without a declared rate.
    if (sampleRate >= 0.0)
        document["sample_rate"] = sampleRate;
    return document;
}

void setWatchedThread (std::thread::id id)
{
    const std::lock_guard<std::mutex> lock (watchMutex);
    watchedThread = id;
}

int probesDestroyedOnWatchedThread() { return destroyedOnWatched.load(); }
} // namespace nam_test
