/*
 * Sets up the process-wide state; `reporter` is not owned and must outlive its use.
 */
#include "player/base/process_services.h"

namespace sonnarius::base {

ProcessServices::ProcessServices(UserReporter* reporter, std::filesystem::path startLog)
    : log(std::move(startLog)), coreOrder(buildCoreAffinityList()), reporter_(reporter) {}

}  // namespace sonnarius::base
