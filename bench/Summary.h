#pragma once

#include <string>

// Figures printed at the end of a benchmark run, one "name: value" line each, so runs can be
// compared across changes. Ratios are taken between two benchmarks measured in the same run.
namespace velmora::bench
{
// value = real time per iteration of `numerator` / that of `denominator`.
void addRatio (std::string name, std::string numerator, std::string denominator);

// value = real time per iteration of `benchmark`, in seconds, times `scale`.
void addTime (std::string name, std::string benchmark, double scale = 1.0);

// value = the user counter `counter` of `benchmark`.
void addCounter (std::string name, std::string benchmark, std::string counter);

// A figure computed directly by the caller.
void setFigure (std::string name, double value);

// Registers summary lines at static-initialisation time: `static SummaryLine x { [] { ... } };`
struct SummaryLine
{
    template <typename Fn>
    explicit SummaryLine (Fn&& registerFigures)
    {
        registerFigures();
    }
};
} // namespace velmora::bench
