/*
 * Wraps a thread's index around the installed core list: with 4 entries, index 5 pins to entry 1.
 */
#include "player/base/core_affinity.h"

#include "common/installed.h"
#include "player/base/process_services.h"

namespace sonnarius::base {

const std::vector<CpuList>& coreAffinityList() { return Installed<ProcessServices>::get().coreOrder; }

void pinThreadToProcessor(unsigned index) {
    const std::vector<CpuList>& list = coreAffinityList();
    // The modulo below would divide by zero.
    if (list.empty()) return;
    platform::pinCurrentThread(list[index % list.size()]);
}

}  // namespace sonnarius::base
