#pragma once
// A console report that also keeps the median ns per frame of every benchmark and prints them
// with the ratios of chosen pairs at the end. The benchmarks of one binary run interleaved
// (random interleaving of their repetitions), so that a pair meets the same machine load.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sonnarius::bench {

inline constexpr const char* kNsPerFrame = "ns_per_frame";

// ns per frame (or per lane frame) as a counter of the benchmark: `frames` per iteration.
inline void countFrames(benchmark::State& state, double frames) {
    state.counters[kNsPerFrame] =
        benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Colour as the library's own --benchmark_color says: "auto" (the default) colours a terminal only,
// so a table piped into a file holds no escape codes.
inline benchmark::ConsoleReporter::OutputOptions outputOptions(int argc, char** argv) {
    std::string colour = "auto";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_color=", 18) == 0) colour = argv[i] + 18;
    bool coloured = isatty(STDOUT_FILENO) != 0;
    for (const char* word : {"true", "yes", "on", "1"})
        if (colour == word) coloured = true;
    for (const char* word : {"false", "no", "off", "0"})
        if (colour == word) coloured = false;
    return coloured ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular;
}

class MedianReporter : public benchmark::ConsoleReporter {
public:
    explicit MedianReporter(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                const auto it = run.counters.find(kNsPerFrame);
                if (it != run.counters.end()) medians_[run.run_name.function_name + argsOf(run)] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& medians() const { return medians_; }

private:
    static std::string argsOf(const Run& run) {
        return run.run_name.args.empty() ? std::string() : "/" + run.run_name.args;
    }
    std::map<std::string, double> medians_;
};

// Runs the registered benchmarks with 9 interleaved repetitions (unless the command line says
// otherwise), then prints the medians and, for each pair (numerator, denominator), their ratio.
// `minTime` is the default minimum time per repetition; `unit` names what the counter is per.
inline int runWithSummary(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs,
                          const char* minTime = "0.2", const char* unit = "frame") {
    std::vector<char*> args(argv, argv + argc);
    MedianReporter reporter(outputOptions(argc, argv));
    std::string repetitions = "--benchmark_repetitions=9";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    std::string minTimeArg = std::string("--benchmark_min_time=").append(minTime);
    bool hasRepetitions = false, hasMinTime = false;
    for (int i = 1; i < argc; ++i) {
        hasRepetitions |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
        hasMinTime |= std::strncmp(argv[i], "--benchmark_min_time", 20) == 0;
    }
    if (!hasRepetitions) {
        args.push_back(repetitions.data());
        args.push_back(interleave.data());
        args.push_back(aggregates.data());
    }
    if (!hasMinTime) args.push_back(minTimeArg.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nMedian ns per %s:\n", unit);
    for (const auto& [name, value] : reporter.medians()) std::printf("  %-48s %8.3f\n", name.c_str(), value);
    std::printf("\nRatios of medians:\n");
    for (const auto& [a, b] : pairs) {
        const auto ia = reporter.medians().find(a), ib = reporter.medians().find(b);
        if (ia == reporter.medians().end() || ib == reporter.medians().end() || ib->second <= 0) continue;
        std::printf("  %-48s / %-40s %6.2f\n", a.c_str(), b.c_str(), ia->second / ib->second);
    }
    return 0;
}

}  // namespace sonnarius::bench
