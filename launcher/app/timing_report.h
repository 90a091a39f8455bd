#pragma once
#include <string>

#include "launcher/app/payload_writer.h"
#include "launcher/app/test_record.h"

// What the report and the payload say about the computer's audio timing: the idle baseline (the
// audio path measured with nothing playing before the engine tests) and whether the test ran with
// real-time scheduling. Pure: any thread.
namespace sonnarius::app {

// The report's lines after the audio line: "Audio at idle:" when the baseline was measured and
// "Real-time:" when it is known, each padded like every report line and ended by CR LF.
std::string timingReportLines(const TestRecord& record);

// The payload's "audio_timing" member: the baseline's figures (null where not measured), whether
// they limit the engine figures, and the real-time state (null where unknown).
void timingPayloadMember(PayloadWriter& writer, const TestRecord& record);

}  // namespace sonnarius::app
