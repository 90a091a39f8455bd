#pragma once
#include "common/installed.h"
#include "player/base/process_services.h"

namespace sonnarius::fixtures {

// A freshly made foundation owner, installed for the fixture's lifetime. The platform owner is
// the test's own (ScopedPlatformServices or CapturedDebugOutput).
class ScopedProcessServices {
public:
    explicit ScopedProcessServices(base::UserReporter* reporter = nullptr)
        : services_(reporter), installed_(services_) {}
    ScopedProcessServices(const ScopedProcessServices&) = delete;
    ScopedProcessServices& operator=(const ScopedProcessServices&) = delete;

    base::ProcessServices& services() { return services_; }

private:
    base::ProcessServices services_;
    Installed<base::ProcessServices> installed_;
};

}  // namespace sonnarius::fixtures
