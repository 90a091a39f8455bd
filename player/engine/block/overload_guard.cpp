#include "player/engine/block/overload_guard.h"

#include <algorithm>

#include "common/realtime.h"

namespace sonnarius::engine::block {

OverloadGuard::OverloadGuard(const OverloadGuardSetup& setup) : setup_(setup), budget_(setup.limit) {
    setup_.floor = std::min(setup_.floor, setup_.limit);
}

std::uint32_t OverloadGuard::afterBlock(std::uint32_t load, std::uint32_t stereoVoices, std::uint64_t nowMs) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (load > setup_.overloadPerMille) {
        ++overloadedRun_;
    } else {
        overloadedRun_ = 0;
    }
    const bool due = !cutOnce_ || nowMs - lastCutMs_ >= setup_.cutEveryMs;
    // A block can be late for reasons the voices do not cause (the machine took the processor
    // away): only a run of late blocks cuts, and only where there are voices to shed.
    if (overloadedRun_ >= setup_.overloadedBlocks && due && stereoVoices > setup_.floor) {
        const std::uint64_t fits = std::uint64_t{stereoVoices} * setup_.targetPerMille / std::max(load, 1u);
        const auto cut = static_cast<std::uint32_t>(std::max<std::uint64_t>(fits, setup_.floor));
        if (cut < budget_) {
            if (budget_ == setup_.limit) ++episodes_;
            budget_ = cut;
            ++cuts_;
            lastCutLoad_ = load;
        }
        lastCutMs_ = nowMs;
        lastGrowMs_ = nowMs;
        cutOnce_ = true;
        return budget_;
    }
    if (budget_ < setup_.limit && overloadedRun_ == 0 && nowMs - lastCutMs_ >= setup_.calmMs &&
        nowMs - lastGrowMs_ >= setup_.growEveryMs) {
        budget_ = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(setup_.limit, std::uint64_t{budget_} + std::max<std::uint32_t>(budget_ / 4, 64)));
        lastGrowMs_ = nowMs;
    }
    return budget_;
}

}  // namespace sonnarius::engine::block
