#pragma once
#include <string_view>

#include "common/installed.h"
#include "platform/platform_services.h"
#include "player/base/process_services.h"
#include "player/organ/loaded_organ.h"
#include "tests/support/samples/scoped_sample_reading.h"

// The owners the readers under test reach, constructed and installed in the program entry's order.
// A harness makes the process-wide ones once (LLVMFuzzerInitialize) and the sample readers' owner
// fresh for every input (fixtures::ScopedSampleReading), so that no input's counters, mount or
// shared entries reach the next.
namespace sonnarius::fuzz {

class ProcessOwners {
public:
    ProcessOwners() = default;
    ProcessOwners(const ProcessOwners&) = delete;
    ProcessOwners& operator=(const ProcessOwners&) = delete;

private:
    // Debugger output would flood the fuzzer's log; SONNARIUS_FUZZ_TRACE shows what inputs reach.
    static platform::PlatformOptions quiet(DiscardingDebugSink& sink) {
        platform::PlatformOptions options;
        options.debugSink = &sink;
        return options;
    }
    DiscardingDebugSink sink_;
    platform::PlatformServices platform_{quiet(sink_)};
    Installed<platform::PlatformServices> installedPlatform_{platform_};
    base::ProcessServices process_;
    Installed<base::ProcessServices> installedProcess_{process_};
    organ::LoadedOrgan organ_;
    Installed<organ::LoadedOrgan> installedOrgan_{organ_};
};

// Makes the process-wide owners once; they live as long as the fuzzer process.
inline void makeProcessOwners() {
    static ProcessOwners* const owners = new ProcessOwners;
    (void)owners;
}

}  // namespace sonnarius::fuzz
