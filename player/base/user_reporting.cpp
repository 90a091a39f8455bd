/*
 * Looks the reporter up anew at each call, through the installed ProcessServices.
 */
#include "player/base/user_reporting.h"

#include "common/installed.h"
#include "player/base/process_services.h"

namespace sonnarius::base {

UserReporter& userReporter() { return Installed<ProcessServices>::get().reporter(); }

}  // namespace sonnarius::base
