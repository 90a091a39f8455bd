/*
 * Hands each text to whichever PlatformServices is installed at the moment of the call, keeping
 * nothing here.
 */
#include "platform/debug_output.h"

#include "common/installed.h"
#include "platform/platform_services.h"

namespace sonnarius {

void debugOutput(std::string_view text) { Installed<platform::PlatformServices>::get().debugOutput(text); }

}  // namespace sonnarius
