#pragma once
#include <filesystem>
#include <utility>

#include "common/installed.h"
#include "player/base/process_services.h"

namespace sonnarius::fixtures {

// A freshly made foundation owner, installed for the fixture's lifetime. The platform owner is
// the test's own (ScopedPlatformServices or CapturedDebugOutput).
class ScopedProcessServices {
public:
    // The start log in the current folder, as the player has it: for a test that runs in a folder
    // of its own (CurrentFolder) and reads the log there.
    explicit ScopedProcessServices(base::UserReporter* reporter = nullptr)
        : services_(reporter), installed_(services_) {}
    // The start log where the test says: a file in a folder of the test's own.
    ScopedProcessServices(base::UserReporter* reporter, std::filesystem::path startLog)
        : services_(reporter, std::move(startLog)), installed_(services_) {}
    ScopedProcessServices(const ScopedProcessServices&) = delete;
    ScopedProcessServices& operator=(const ScopedProcessServices&) = delete;

    base::ProcessServices& services() { return services_; }

private:
    base::ProcessServices services_;
    Installed<base::ProcessServices> installed_;
};

}  // namespace sonnarius::fixtures
