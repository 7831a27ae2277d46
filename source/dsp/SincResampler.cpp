/*
 * Converts a sample stream from one rate to another. prepare() picks the path. Rates that are
 * whole numbers and reduce to at most 1024 phases get a bank of 2·halfLength taps per phase and a
 * mirrored ring, read with one dot product per output. All other rate pairs get a kernel table
 * sampled 512 times per input sample and a plain ring, read by modulo with linear interpolation
 * between table points. process() appends the input to the ring and then writes outputs until the
 * next one would need a sample not yet written.
 */
#include "dsp/SincResampler.h"

#include "dsp/DotProduct.h"

#include <numbers>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace velmora
{
namespace
{
constexpr double kaiserBeta = 8.6;
constexpr int tablePointsPerSample = 512;
constexpr int maxPhases = 1024;
using std::numbers::pi;
} // namespace

double SincResampler::besselI0 (double y)
{
    // Power series of I0: each term is the previous one times (y²/4)/k², and the loop stops once a
    // term adds less than 1e-14 of the sum.
    const double quarterY2 = y * y / 4.0;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= 59; ++k)
    {
        term *= quarterY2 / (double (k) * double (k));
        sum += term;
        if (term < 1e-14 * sum)
            break;
    }
    return sum;
}

double SincResampler::kernelValue (double x, double fc, int h, double i0Beta)
{
    const double r = x / double (h);
    if (r > 1.0)
        return 0.0;
    // The Kaiser window is 1 at x = 0 and falls to 1/I0(beta) at x = h. x must not be negative,
    // since only r > 1 is cut off.
    const double w = besselI0 (kaiserBeta * std::sqrt (1.0 - r * r)) / i0Beta;
    const double u = 2.0 * fc * x;
    const double sinc = u == 0.0 ? 1.0 : std::sin (pi * u) / (pi * u);
    return w * 2.0 * fc * sinc;
}

void SincResampler::prepare (double inRate, double outRate, int h, double cutoffHz, int newMaxBlock)
{
    halfLength = h;
    step = inRate / outRate;
    maxBlock = newMaxBlock;

    const double i0Beta = besselI0 (kaiserBeta);
    const double fc = cutoffHz / inRate;

    // Room for two blocks, the kernel's span and a margin. For example, maxBlock 512 and h 48 give
    // 1024 + 192 + 64 = 1280.
    ringLength = 2 * maxBlock + 4 * h + 64;
    rational = false;
    // Released, not just emptied: a new rate pair may need the other table.
    std::vector<float>().swap (bank);
    std::vector<float>().swap (kernelTable);

    const long long a = std::llrint (inRate);
    const long long b = std::llrint (outRate);
    if (a > 0 && b > 0 && std::abs (inRate - double (a)) <= 1e-6 && std::abs (outRate - double (b)) <= 1e-6)
    {
        // For example, 44100 to 48000 Hz: the gcd is 300, so stepNum is 147 and phases is 160, and
        // each output moves the read point forward 147/160 of an input sample.
        const long long g = std::gcd (a, b);
        stepNum = int (a / g);
        phases = int (b / g);
        if (phases <= maxPhases)
        {
            tapsPerPhase = 2 * h;
            bank.assign (size_t (phases) * size_t (tapsPerPhase), 0.0f);
            for (int p = 0; p < phases; ++p)
                for (int t = 0; t < tapsPerPhase; ++t)
                {
                    // q is the distance from the output point positionInt + p/phases to the sample
                    // that tap t reads, at positionInt − h + 1 + t.
                    const double q = double (p) / double (phases) - double (t + 1 - h);
                    bank[size_t (p) * size_t (tapsPerPhase) + size_t (t)] = float (kernelValue (std::abs (q), fc, h, i0Beta));
                }
            // Mirrored at twice the length, so any 2h-tap window that starts inside the ring is
            // one contiguous run for dotProduct.
            ring.assign (2 * size_t (ringLength), 0.0f);
            rational = true;
        }
    }
    // Only the interpolating path reads the fine kernel table.
    if (! rational)
    {
        // Reads reach index |f − j|·512 ≤ h·512, and the interpolation reads one point beyond
        // that, hence h·512 + 2 points.
        kernelTable.assign (size_t (h) * tablePointsPerSample + 2, 0.0f);
        for (size_t j = 0; j < kernelTable.size(); ++j)
            kernelTable[j] = float (kernelValue (double (j) * (1.0 / tablePointsPerSample), fc, h, i0Beta));
        ring.assign (size_t (ringLength), 0.0f);
    }
    reset();
}

void SincResampler::reset()
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    // Counts 2h silent samples as already written. The first output, at position h, needs
    // positionInt + h < totalIn, so it waits for the first real input sample; this is where the
    // halfLength delay comes from.
    totalIn = 2 * halfLength;
    position = halfLength;
    writeIndex = ringLength > 0 ? (2 * halfLength) % ringLength : 0;
    positionInt = halfLength;
    phase = 0;
}

int SincResampler::process (const float* input, int numInput, float* output, int maxOutput)
{
    if (ringLength <= 0)
        return 0;
    const int n = std::max (0, numInput);
    if (rational)
    {
        for (int i = 0; i < n; ++i)
        {
            ring[size_t (writeIndex)] = input[i];
            ring[size_t (writeIndex + ringLength)] = input[i];
            if (++writeIndex == ringLength)
                writeIndex = 0;
        }
        totalIn += n;
        // Input that would leave the ring before it is read is skipped.
        const int64_t oldestReadable = totalIn - ringLength + 2 * halfLength;
        if (positionInt < oldestReadable)
        {
            // The jump restarts at phase 0, so the output grid starts again on a whole input
            // sample.
            positionInt = oldestReadable;
            phase = 0;
        }
        return processRational (output, maxOutput);
    }

    for (int i = 0; i < n; ++i)
        ring[size_t ((totalIn + i) % ringLength)] = input[i];
    totalIn += n;
    const double oldestReadable = double (totalIn - ringLength + 2 * halfLength);
    if (position < oldestReadable)
        position = oldestReadable;
    return processInterpolated (output, maxOutput);
}

// Audio thread.
int SincResampler::processRational (float* output, int maxOutput)
{
    const int taps = tapsPerPhase;
    for (int i = 0; i < maxOutput; ++i)
    {
        // The last tap of the window reads sample positionInt + h, which must already be written.
        if (positionInt + halfLength >= totalIn)
            return i;
        const auto start = size_t ((positionInt - halfLength + 1) % ringLength);
        const float* x = ring.data() + start;
        const float* k = bank.data() + size_t (phase) * size_t (taps);
        output[i] = dotProduct (x, k, taps);
        const int u = phase + stepNum;
        // For example, phase 100 with step 147/160 gives u = 247: one whole input sample forward
        // and phase 87.
        positionInt += u / phases;
        phase = u % phases;
    }
    return maxOutput;
}

// Audio thread.
int SincResampler::processInterpolated (float* output, int maxOutput)
{
    const int h = halfLength;
    for (int i = 0; i < maxOutput; ++i)
    {
        const double d = std::floor (position);
        const auto base = int64_t (d);
        if (base + h >= totalIn)
            return i;
        const double f = position - d;
        double acc = 0.0;
        for (int j = 1 - h; j <= h; ++j)
        {
            // Table point m holds the kernel at distance m/512. The weight is interpolated between
            // the two points on either side of |f − j|.
            const double u = std::abs (f - double (j)) * tablePointsPerSample;
            const auto m = size_t (u);
            const float frac = float (u - double (m));
            const float w = kernelTable[m] + (kernelTable[m + 1] - kernelTable[m]) * frac;
            // This ring is not mirrored, so every read wraps by modulo.
            acc += double (ring[size_t ((base + j) % ringLength)]) * double (w);
        }
        output[i] = float (acc);
        position += step;
    }
    return maxOutput;
}
} // namespace velmora
