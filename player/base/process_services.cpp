#include "player/base/process_services.h"

namespace sonnarius::base {

ProcessServices::ProcessServices(UserReporter* reporter) : coreOrder(buildCoreAffinityList()), reporter_(reporter) {}

}  // namespace sonnarius::base
