// The generic JSON reader, the organ project reader and the launcher's reader on a generated organ
// document of about 20 MiB, beside nlohmann::json on the same text. Every reader parses the text
// once before the runs (warm heap and caches for the first case too); then 9 interleaved
// repetitions of at least 1 s each, so the default run's medians and ratios match a long run's.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "bench/median_summary.h"

#include "common/json_parser.h"
#include "launcher/pack/launcher_json.h"
#include "player/organ/organ_json.h"
#include "player/organ/organ_project.h"
#include "tools/demo/demo_organ.h"

using namespace sonnarius::organ;

namespace {
const std::string& organDocument() {
    static const std::string text = [] {
        constexpr std::size_t kTarget = 20u * 1024 * 1024;
        sonnarius::demo::DemoOrganOptions options;
        options.perspectives = 3;
        options.ranks = 6;
        std::size_t small = sonnarius::demo::demoOrganJson(sonnarius::demo::makeDemoOrganPlan(options)).size();
        options.ranks = static_cast<int>(6 * kTarget / small) + 1;
        return sonnarius::demo::demoOrganJson(sonnarius::demo::makeDemoOrganPlan(options));
    }();
    return text;
}

void BM_ParseJson(benchmark::State& state) {
    const std::string& text = organDocument();
    for (auto _ : state) benchmark::DoNotOptimize(sonnarius::parseJson(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    sonnarius::bench::countFrames(state, static_cast<double>(text.size()));
}

void BM_OrganJsonReader(benchmark::State& state) {
    const std::string& text = organDocument();
    for (auto _ : state) benchmark::DoNotOptimize(sonnarius::organ::OrganJsonReader(text).parseDocument());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    sonnarius::bench::countFrames(state, static_cast<double>(text.size()));
}

// The launcher reads the organ documents of its data pack with its own rules (UTF-8 checked).
void BM_LauncherJson(benchmark::State& state) {
    const std::string& text = organDocument();
    for (auto _ : state) benchmark::DoNotOptimize(sonnarius::pack::parseJsonText(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    sonnarius::bench::countFrames(state, static_cast<double>(text.size()));
}

// The organ loader's work after reading the file: parse and build the Organ.
void BM_OrganProject(benchmark::State& state) {
    const std::string& text = organDocument();
    for (auto _ : state) {
        sonnarius::organ::Organ organ =
            sonnarius::organ::buildOrgan(sonnarius::organ::OrganJsonReader(text).parseDocument());
        benchmark::DoNotOptimize(organ);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    sonnarius::bench::countFrames(state, static_cast<double>(text.size()));
}

void BM_NlohmannJson(benchmark::State& state) {
    const std::string& text = organDocument();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    sonnarius::bench::countFrames(state, static_cast<double>(text.size()));
}
}  // namespace

BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrganJsonReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LauncherJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrganProject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannJson)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) {
    // Warm-up: the document is made and every reader has run once before anything is timed.
    const std::string& text = organDocument();
    benchmark::DoNotOptimize(sonnarius::parseJson(text));
    benchmark::DoNotOptimize(sonnarius::organ::buildOrgan(sonnarius::organ::OrganJsonReader(text).parseDocument()));
    benchmark::DoNotOptimize(sonnarius::pack::parseJsonText(text));
    benchmark::DoNotOptimize(nlohmann::json::parse(text));
    return sonnarius::bench::runWithSummary(argc, argv,
                                            {{"BM_ParseJson", "BM_NlohmannJson"},
                                             {"BM_OrganJsonReader", "BM_NlohmannJson"},
                                             {"BM_LauncherJson", "BM_NlohmannJson"},
                                             {"BM_OrganProject", "BM_NlohmannJson"}},
                                            "1.0", "byte");
}
