#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher/procedure/records.h"
#include "launcher/procedure/system_info.h"
#include "launcher/procedure/test_numbering.h"

// The record of one test, from which the result page, the report and the payload are made: filled
// at the test start and completed when the test thread has ended. Main thread, except `durationS`,
// which the test thread writes under the test's lock.
namespace sonnarius::app {

struct TestRecord {
    std::string toolVersion;    // "1.0.0", "1.0.0-sim" in simulation mode
    std::string engineVersion;  // the executor's
    std::int32_t lang = 1;
    std::string testerName;
    std::string testerEmail;
    std::chrono::system_clock::time_point startUtc{};
    double durationS = 0.0;
    bool cancelled = false;
    procedure::SystemInfo system;
    procedure::PowerState powerAtEnd;
    bool powerAtEndKnown = false;
    std::string driver;  // "Simulation" or the device line
    std::string api;     // the output the executor used ("asio", "wasapi", "mme"), empty when none
    std::optional<std::uint32_t> frames;
    std::optional<std::uint32_t> sampleRate;
    std::optional<std::uint32_t> framesMin, framesMax, framesPreferred;  // never known here
    std::optional<std::uint32_t> latencyMs;
    procedure::RealtimeState realtime;  // probed at the test start
    double testDataGb = 0.0;
    std::uint32_t poolSlots = 0;
    std::vector<std::uint32_t> workerCounts;
    std::uint32_t planFrames = procedure::kDefaultBlockFrames;
    std::uint32_t doubledFrames = 2 * procedure::kDefaultBlockFrames;
    // Test t's figures are generated, not measured, when generated[t - 1] (the executor's word: a
    // simulation's, but for a real test file's drive tests).
    std::array<bool, procedure::kTestCount> generated{};
    procedure::EngineResult result;
};

inline constexpr const char* kToolVersion = "1.0.0";

}  // namespace sonnarius::app
