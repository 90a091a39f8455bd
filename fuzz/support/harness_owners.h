#pragma once
#include <string_view>

#include "common/installed.h"
#include "platform/platform_services.h"
#include "player/base/process_services.h"
#include "player/organ/loaded_organ.h"
#include "player/samples/sample_reading.h"

// The owners the readers under test reach, constructed and installed in the program entry's order.
// A harness makes the process-wide ones once (LLVMFuzzerInitialize) and the sample readers' owner
// fresh for every input, so that no input's counters, mount or shared entries reach the next.
namespace sonnarius::fuzz {

// Debugger output would flood the fuzzer's log; SONNARIUS_FUZZ_TRACE shows what inputs reach.
class QuietDebugSink final : public DebugSink {
public:
    void write(std::string_view) override {}
};

class ProcessOwners {
public:
    ProcessOwners() = default;
    ProcessOwners(const ProcessOwners&) = delete;
    ProcessOwners& operator=(const ProcessOwners&) = delete;

private:
    static platform::PlatformOptions quiet(QuietDebugSink& sink) {
        platform::PlatformOptions options;
        options.debugSink = &sink;
        return options;
    }
    QuietDebugSink sink_;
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

class InputOwners {
public:
    explicit InputOwners(const samples::SampleReadingSetup& setup = {}) : reading(setup), installed_(reading) {}
    InputOwners(const InputOwners&) = delete;
    InputOwners& operator=(const InputOwners&) = delete;

    samples::SampleReading reading;

private:
    Installed<samples::SampleReading> installed_;
};

}  // namespace sonnarius::fuzz
