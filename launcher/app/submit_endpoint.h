#pragma once
#include <string>
#include <string_view>

#include "launcher/app/launcher_options.h"
#include "launcher/app/launcher_settings.h"

// Where results are submitted. There is no address built into the program unless its build
// sets one (SONNARIUS_SUBMIT_URL, empty by default). Pure: any thread.
namespace sonnarius::app {

// The build's address, empty by default.
std::string_view builtInSubmitUrl();

// --submit-url when given; in simulation mode nothing else, since generated figures belong to no
// results service; otherwise the settings' SubmitUrl, else the build's address. Empty: no endpoint.
std::string submissionEndpoint(const LauncherOptions& options, const LauncherSettings& settings, bool simulation,
                               std::string_view builtIn = builtInSubmitUrl());

}  // namespace sonnarius::app
