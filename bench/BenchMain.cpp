/*
 * Collects the summary lines that benchmark files register, runs every benchmark with a reporter
 * that also records each run's per-iteration time and counters by run name, then prints one figure
 * per registered line. Registration fills a function-local list through addRatio, addTime,
 * addCounter and setFigure. printSummary must run after RunSpecifiedBenchmarks, since it only
 * reads what the reporter stored, and it prints n/a when a named run or counter is absent.
 */
#include "Summary.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

namespace velmora::bench
{
namespace
{
struct Results
{
    // Keyed by full run name, such as "BM_A2Fast/best/64", in seconds.
    std::map<std::string, double> secondsPerIteration;
    // Run name to counter name to value.
    std::map<std::string, std::map<std::string, double>> counters;
};

struct Line
{
    enum class Kind
    {
        ratio,
        time,
        counter,
        direct
    } kind;
    std::string name, first, second;
    // Scale factor for time lines and the figure itself for direct lines; ratio and counter lines
    // leave it at 0.
    double value = 0.0;
};

std::vector<Line>& lines()
{
    // A function-local static is built on first use, so registrations made from other files'
    // static initializers find it ready whatever the initialization order.
    static std::vector<Line> registered;
    return registered;
}

// Factor from the run's unit to seconds; the default covers seconds.
double toSeconds (benchmark::TimeUnit unit)
{
    switch (unit)
    {
        case benchmark::kNanosecond: return 1e-9;
        case benchmark::kMicrosecond: return 1e-6;
        case benchmark::kMillisecond: return 1e-3;
        default: return 1.0;
    }
}

// Passes everything to the console and keeps each run's time and counters by name.
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    explicit RecordingReporter (Results& r) : results (r) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            // Skips aggregate rows and runs that called SkipWithError, so their lines print n/a. A
            // repeated name overwrites the earlier entry.
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const auto name = run.run_name.str();
            // Per-iteration time in the run's unit, converted; 2.5 in milliseconds becomes 2.5 *
            // 1e-3 = 0.0025 s.
            results.secondsPerIteration[name] = run.GetAdjustedRealTime() * toSeconds (run.time_unit);
            for (const auto& [key, counter] : run.counters)
                results.counters[name][key] = counter.value;
        }
    }

private:
    Results& results;
};

void printSummary (const Results& results)
{
    std::printf ("\nsummary\n");
    for (const auto& line : lines())
    {
        auto find = [&] (const std::string& n) -> const double* {
            auto it = results.secondsPerIteration.find (n);
            return it == results.secondsPerIteration.end() ? nullptr : &it->second;
        };
        double value = 0.0;
        bool known = true;
        switch (line.kind)
        {
            case Line::Kind::ratio:
            {
                auto* a = find (line.first);
                auto* b = find (line.second);
                // A zero or missing denominator leaves the line unknown instead of dividing.
                known = a && b && *b > 0.0;
                if (known) value = *a / *b;
                break;
            }
            case Line::Kind::time:
            {
                auto* a = find (line.first);
                known = a != nullptr;
                // Scaled per-iteration seconds; at 0.0025 s with scale 750 the line reads 1.875.
                if (known) value = *a * line.value;
                break;
            }
            case Line::Kind::counter:
            {
                auto run = results.counters.find (line.first);
                known = run != results.counters.end() && run->second.count (line.second) > 0;
                // at reads the counter without inserting into the const map; find and count have
                // already confirmed it exists.
                if (known) value = run->second.at (line.second);
                break;
            }
            case Line::Kind::direct:
                // Direct figures need no run and are always printed.
                value = line.value;
                break;
        }
        if (known)
            std::printf ("%s: %.6g\n", line.name.c_str(), value);
        else
            std::printf ("%s: n/a\n", line.name.c_str());
    }
    std::fflush (stdout);
}
} // namespace

void addRatio (std::string name, std::string numerator, std::string denominator)
{
    // Aggregate order is kind, name, first, second, with value left at 0.
    lines().push_back ({ Line::Kind::ratio, std::move (name), std::move (numerator), std::move (denominator) });
}

void addTime (std::string name, std::string benchmarkName, double scale)
{
    // The scale rides in value, leaving second empty.
    lines().push_back ({ Line::Kind::time, std::move (name), std::move (benchmarkName), {}, scale });
}

void addCounter (std::string name, std::string benchmarkName, std::string counter)
{
    lines().push_back ({ Line::Kind::counter, std::move (name), std::move (benchmarkName), std::move (counter) });
}

void setFigure (std::string name, double value)
{
    lines().push_back ({ Line::Kind::direct, std::move (name), {}, {}, value });
}
} // namespace velmora::bench

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    // Leftover flags the library did not consume end the program with status 1 before anything
    // runs.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    velmora::bench::Results results;
    velmora::bench::RecordingReporter reporter (results);
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    // Printed after Shutdown, from the results the reporter kept.
    velmora::bench::printSummary (results);
    return 0;
}
