#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/app/report_format.h"
#include "launcher/app/result_rows.h"
#include "launcher/app/test_record.h"

// The text report of a finished test: who tested what on which computer with which output, and
// the results table of tests 1 to 9. UTF-8 with CR LF line ends, in the record's language (0
// German, else English). Built once when a test ends; the result page shows it, the clipboard
// takes it and the report file keeps it. Pure: any thread.
namespace sonnarius::app {

std::string buildReport(const TestRecord& record);

// The report's first sentence: how many stereo voices this computer plays at once (the
// recommendation: a share of the figure of the test it rests on, with its workers and buffer),
// "at least" where that figure is a lower bound, limited by the idle dropouts where they limit it;
// or why that was not measured.
std::string answerSentence(const TestRecord& record, const std::array<ResultRow, procedure::kTestCount>& rows);

// The player's two sample-rate refusals ("ASIO sample rate unavailable: organ=48000 device=44100",
// "... rejected: ...") as the user texts that say what to do; every other reason unchanged.
std::string translateHostError(const std::string& reason, std::int32_t language);

// A row's reason as the report and the window give it: translateHostError, then in the record's
// language through the reasons' table (texts::localizeReason, which the JSON says it through).
std::string reportReason(const std::string& reason, std::int32_t language);

// What a person reads for the output the player reported: "asio" is the JACK server, "mme" the
// 16-bit ALSA path, "wasapi-exclusive" and "wasapi-shared" the two ALSA outputs; others unchanged.
std::string apiDisplayName(const std::string& api, std::int32_t language);

}  // namespace sonnarius::app
