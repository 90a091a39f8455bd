#pragma once
#include <cstdint>
#include <string>

#include "launcher/app/test_record.h"

// What the result page shows of a finished test until the full report exists: the results table
// of tests 1 to 9 (number, headline figure, status and reason), lines ended by CR LF. Pure.
namespace sonnarius::app {

std::string resultSummary(const TestRecord& record);

}  // namespace sonnarius::app
