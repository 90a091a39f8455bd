/*
 * Takes the submission address from the first source that has one; a simulation stops after the
 * command line, so saved and built-in addresses cannot apply to it.
 */
#include "launcher/app/submit_endpoint.h"

#ifndef SONNARIUS_SUBMIT_URL
#define SONNARIUS_SUBMIT_URL ""
#endif

namespace sonnarius::app {

std::string_view builtInSubmitUrl() { return SONNARIUS_SUBMIT_URL; }

std::string submissionEndpoint(const LauncherOptions& options, const LauncherSettings& settings, bool simulation,
                               std::string_view builtIn) {
    if (!options.submitUrl.empty()) return options.submitUrl;
    if (simulation) return {};
    if (!settings.submitUrl.empty()) return settings.submitUrl;
    return std::string(builtIn);
}

}  // namespace sonnarius::app
