#pragma once

#include <cstdint>
#include <vector>

namespace velmora
{
// Streaming sample-rate converter with a Kaiser-windowed sinc kernel. Whole-number rate pairs
// with at most 1024 output phases run from a precomputed polyphase bank; every other pair
// interpolates taps from a finely sampled kernel table. Delays the signal by halfLength input
// samples.
class SincResampler
{
public:
    // Host thread: builds the kernels, sizes the history ring and restarts the stream.
    void prepare (double inRate, double outRate, int halfLength, double cutoffHz, int maxBlock);

    // Restarts the stream (silent history) keeping the kernels. Host thread.
    void reset();

    // Audio thread: consumes all numInput samples, writes at most maxOutput samples and returns
    // how many it wrote. Allocates nothing.
    int process (const float* input, int numInput, float* output, int maxOutput);

    double getStep() const { return step; }
    int getHalfLength() const { return halfLength; }
    bool isRational() const { return rational; }
    int getStepNum() const { return stepNum; }
    int getPhases() const { return phases; }
    int getTapsPerPhase() const { return tapsPerPhase; }

    // Kaiser-windowed sinc at distance x input samples (exposed for tests).
    static double kernelValue (double x, double fc, int halfLength, double i0Beta);
    static double besselI0 (double y);

private:
    int processRational (float* output, int maxOutput);
    int processInterpolated (float* output, int maxOutput);

    int halfLength = 48;
    int maxBlock = 512;
    int ringLength = 0;
    int64_t totalIn = 0;
    double step = 1.0;
    double position = 0.0;
    std::vector<float> kernelTable;
    std::vector<float> ring;
    bool rational = false;
    int stepNum = 1;
    int phases = 1;
    int tapsPerPhase = 0;
    int phase = 0;
    int writeIndex = 0;
    int64_t positionInt = 0;
    std::vector<float> bank;
};
} // namespace velmora
