/*
 * Fits the general held-call helpers to JACK: the interrupting and the judging get the same wait
 * text, built from the server name that the environment hands to the program, so the three cannot
 * drift apart.
 */
#include "tests/support/audio/hanging_jack.h"

namespace sonnarius::audio::testing {

namespace {

std::string hangingServerWait() { return "the JACK server '" + std::string(kHangingServer) + "' to answer"; }

}  // namespace

std::map<std::string, std::optional<std::string>> hangingJackEnvironment(const std::filesystem::path& standIn,
                                                                         const std::filesystem::path& folder) {
    auto environment = fixtures::preloadedEnvironment(standIn, folder);
    // Assigned after the preload settings, so it replaces a server name already among them.
    environment["JACK_DEFAULT_SERVER"] = kHangingServer;
    return environment;
}

HangingJackEnd endWithTwoInterrupts(fixtures::ChildProcess& program, const std::filesystem::path& errorFile) {
    return fixtures::endWithTwoInterrupts(program, errorFile, hangingServerWait());
}

std::string endedAtOnceNamingTheWait(const HangingJackEnd& end) {
    return fixtures::endedAtOnceNamingTheWait(end, hangingServerWait());
}

}  // namespace sonnarius::audio::testing
