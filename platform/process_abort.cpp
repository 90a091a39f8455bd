/*
 * Wraps std::abort, so destructors of live objects do not run either.
 */
#include "platform/process_abort.h"

#include <cstdlib>

namespace sonnarius::platform {

void abortProcess() { std::abort(); }

}  // namespace sonnarius::platform
