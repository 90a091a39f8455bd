#include "player/program/render_counters.h"

namespace sonnarius::program {

namespace {
std::uint64_t sum(const std::array<const std::atomic<std::uint64_t>*, 3>& counters) {
    std::uint64_t total = 0;
    for (const auto* c : counters)
        if (c != nullptr) total += c->load(std::memory_order_relaxed);
    return total;
}
}  // namespace

std::vector<std::uint64_t> collectCounters(const EngineCounters& engine, const MissCounterSources& misses) {
    std::vector<std::uint64_t> values(kCounterCount);
    for (std::size_t i = 0; i < kCounterCount; ++i) values[i] = engine[i].load(std::memory_order_relaxed);
    values[kMainMissesColumn] = sum(misses.main);
    values[kReleaseMissesColumn] = sum(misses.release);
    return values;
}

}  // namespace sonnarius::program
