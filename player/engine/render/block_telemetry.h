#pragma once
#include <cstdint>

#include "player/engine/render/render_coordinator.h"

// The render workers' timing of one output block, over all its passes: what the load-test host
// copies into the block's telemetry record. Reset at the start of every block and filled after
// each pass, on the output thread only.
namespace sonnarius::engine::render {

struct BlockTelemetry {
    std::uint64_t dispatchNs = 0;          // the passes' time from dispatch to the last worker done
    std::uint64_t workerStartDelayNs = 0;  // longest delay from dispatch to a worker starting
    std::uint64_t workerRunMaxNs = 0;      // longest worker run in one pass
    std::uint64_t workerRunMinNs = 0;      // shortest worker run in one pass (0 when none ran)
    std::uint32_t slowestWorker = 0;       // the worker of the longest run
    std::uint32_t passes = 0;
    std::uint32_t workerCpuMinPermille = 0, workerCpuMaxPermille = 0;  // with thread cycles on
    std::uint64_t workerPreemptMaxNs = 0;

    void reset() noexcept { *this = BlockTelemetry{}; }
    void addPass(const RenderPassStats& s, std::uint64_t passNs) noexcept {
        dispatchNs += passNs;
        workerStartDelayNs = workerStartDelayNs > s.maxStartDelayNs ? workerStartDelayNs : s.maxStartDelayNs;
        if (passes == 0 || s.maxRunNs > workerRunMaxNs) {
            workerRunMaxNs = s.maxRunNs;
            slowestWorker = s.slowestWorker;
        }
        workerRunMinNs = passes == 0 || s.minRunNs < workerRunMinNs ? s.minRunNs : workerRunMinNs;
        workerCpuMinPermille =
            passes == 0 || s.minCpuShare < workerCpuMinPermille ? s.minCpuShare : workerCpuMinPermille;
        workerCpuMaxPermille = workerCpuMaxPermille > s.maxCpuShare ? workerCpuMaxPermille : s.maxCpuShare;
        workerPreemptMaxNs = workerPreemptMaxNs > s.maxOffCpuNs ? workerPreemptMaxNs : s.maxOffCpuNs;
        ++passes;
    }
};

}  // namespace sonnarius::engine::render
