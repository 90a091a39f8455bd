#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/payload_writer.h"
#include "launcher/app/test_record.h"

// The machine-readable result of one test, format "sonnarius-perftest/2": versions, language,
// dates, tester, the probed system, the audio set-up and the ten result rows with every figure.
// UTF-8 without a byte-order mark, two blanks of indentation, number arrays on one line, a line
// feed at the end. Written beside a saved report and sent as the body of a submission. Pure: any
// thread.
namespace sonnarius::app {

inline constexpr const char* kPayloadFormat = "sonnarius-perftest/2";

std::string buildJsonPayload(const TestRecord& record);

}  // namespace sonnarius::app
