/*
 * Orders processors for pinning by collecting each core's lowest usable one and its remaining
 * siblings in two lists, then joining them.
 */
#include "player/base/core_order.h"

#include <algorithm>

namespace sonnarius::base {

std::vector<CpuList> orderCoreAffinity(const std::vector<CpuList>& cores, const CpuList& allowed) {
    std::vector<CpuList> firsts;
    std::vector<CpuList> siblings;
    for (const CpuList& core : cores) {
        CpuList usable;
        for (unsigned cpu : core)
            if (std::find(allowed.begin(), allowed.end(), cpu) != allowed.end()) usable.push_back(cpu);
        if (usable.empty()) continue;
        std::sort(usable.begin(), usable.end());
        firsts.push_back({usable.front()});
        // The siblings of one core stay together as one entry: cores {0,4} and {1,5} with 0, 1 and
        // 5 allowed give {0}, {1}, {5}.
        if (usable.size() > 1) siblings.emplace_back(usable.begin() + 1, usable.end());
    }
    firsts.insert(firsts.end(), siblings.begin(), siblings.end());
    return firsts;
}

std::vector<CpuList> buildCoreAffinityList(const std::filesystem::path& root) {
    return orderCoreAffinity(platform::readProcessorCores(root), platform::allowedProcessors());
}

}  // namespace sonnarius::base
