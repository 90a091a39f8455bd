#include "launcher/procedure/test_plan.h"

#include <algorithm>
#include <cmath>

#include "launcher/texts/text_format.h"

namespace sonnarius::procedure {
namespace {

std::uint32_t poolSlotsFor(std::uint32_t physicalCores) {
    const std::uint64_t wanted = 1000ull * std::max<std::uint32_t>(physicalCores, 1);
    if (wanted <= 2048) return 2048;
    std::uint64_t slots = 2048;
    while (slots < wanted && slots < 16384) slots *= 2;
    return static_cast<std::uint32_t>(slots);
}

std::string memoryReason(std::int32_t language, double freeGb, double neededGb) {
    return texts::formatText(texts::tr(language, texts::kNotEnoughMemory),
                             {texts::formatNumber(freeGb, 1, language), texts::formatNumber(neededGb, 1, language)});
}

}  // namespace

Requirements checkRequirements(const SystemInfo& system, std::int32_t language, const PlanLimits& limits) {
    Requirements out;
    out.poolSlots = poolSlotsFor(system.coresPhysical);
    const double engineGb = limits.engineBaseGb + out.poolSlots * limits.slotKiB / 1048576.0;
    const double reserveGb =
        std::clamp(0.1 * system.ramTotalGb.value_or(16.0), limits.reserveMinGb, limits.reserveMaxGb);
    const double freeGb = system.ramFreeGb.value_or(0.0);
    const double roomGb = freeGb - engineGb - reserveGb;

    // Every test writes to the drive: the test data (the streaming test writes it again in place of
    // the first), the player and its run folders; a reserve stays free. The data is what fits into
    // both the memory and the drive; a drive without room for the least data runs no test, and
    // nothing is written.
    const double diskFreeGb = system.diskFreeBytes ? static_cast<double>(*system.diskFreeBytes) / 1073741824.0
                                                   : static_cast<double>(system.diskFreeGb.value_or(0));
    const double diskRoomGb = diskFreeGb - limits.workFilesGb - limits.diskHeadroomGb;
    std::string diskReason;
    if (diskRoomGb < limits.minDataGb) {
        const std::string drive =
            system.testDrive.empty() ? std::string(texts::tr(language, texts::kUnknown)) : system.testDrive;
        // The free space rounded down and the need rounded up, so that the words never look as if
        // the data fitted.
        const double neededGb = std::ceil((limits.minDataGb + limits.workFilesGb + limits.diskHeadroomGb) * 10.0 - 1e-9) / 10.0;
        diskReason = texts::formatText(texts::tr(language, texts::kNotEnoughSpace),
                                       {drive, texts::formatNumber(std::floor(diskFreeGb * 10.0 + 1e-6) / 10.0, 1, language),
                                        texts::formatNumber(neededGb, 1, language)});
    }

    out.testDataGb = std::clamp(std::min(roomGb, diskRoomGb), limits.minDataGb, limits.maxDataGb);
    out.engineTests = roomGb >= limits.minDataGb && diskReason.empty();
    if (roomGb < limits.minDataGb)
        out.engineSkipReason = memoryReason(language, freeGb, reserveGb + engineGb + limits.minDataGb);
    else if (!diskReason.empty())
        out.engineSkipReason = diskReason;

    // Streaming keeps a share of the data resident plus the stream budget, beside engine and reserve.
    const double streamingGb = out.testDataGb * limits.streamingRamFactor +
                               std::max(out.testDataGb * limits.streamBudgetFactor, 1.0) + engineGb + reserveGb;
    if (streamingGb > freeGb) {
        out.streamingSkipReason = memoryReason(language, freeGb, streamingGb);
        return out;
    }
    out.streamingTests = diskReason.empty();
    out.streamingSkipReason = diskReason;
    return out;
}

TestPlan planTests(const SystemInfo& system, std::int32_t language, bool hasAudioDevice, const PlanLimits& limits) {
    TestPlan plan;
    const std::uint32_t maxWorkers = std::max<std::uint32_t>(limits.maxWorkers, 1);
    // The players run on the processors the launcher may use, not on the machine's others: a count
    // beyond them would be refused by the player, or run on fewer than it says.
    const std::uint32_t logical =
        system.coresUsable != 0 ? std::min(system.coresLogical, system.coresUsable) : system.coresLogical;
    const std::uint32_t processors = std::max<std::uint32_t>(std::min(logical, maxWorkers), 1);
    for (const double factor : {0.5, 0.8, 1.0}) {
        const auto count = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(processors * factor)), 1);
        if (std::find(plan.workerCounts.begin(), plan.workerCounts.end(), count) == plan.workerCounts.end())
            plan.workerCounts.push_back(count);
    }
    std::sort(plan.workerCounts.begin(), plan.workerCounts.end());
    plan.frames = limits.frames;
    plan.doubledFrames = limits.doubledFrames;
    plan.diskReserveGb = limits.diskHeadroomGb;
    plan.stageSeconds = limits.stageSeconds;
    plan.hasAudioDevice = hasAudioDevice;

    Requirements req = checkRequirements(system, language, limits);
    plan.testDataGb = req.testDataGb;
    plan.poolSlots = req.poolSlots;
    plan.engineTests = req.engineTests;
    plan.streamingTests = req.streamingTests;
    plan.engineSkipReason = std::move(req.engineSkipReason);
    plan.streamingSkipReason = std::move(req.streamingSkipReason);
    if (!hasAudioDevice) {
        plan.engineTests = false;
        plan.streamingTests = false;
        plan.engineSkipReason = std::string(texts::tr(language, texts::kNoAudioDevice));
        plan.streamingSkipReason = plan.engineSkipReason;
    }
    return plan;
}

bool planWrites(const TestPlan& plan) { return plan.engineTests || plan.streamingTests; }

}  // namespace sonnarius::procedure
