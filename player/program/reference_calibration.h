#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "player/measure/acoustic_answers.h"
#include "player/measure/acoustic_test.h"
#include "player/program/calibration_link.h"

// The audio worker's side of a reference run's acoustic calibration: the window's link attached
// while the output runs, the answers scripted in SONNARIUS_REFERENCE_ANSWERS posted when due, and
// every change of the test's state said in the start log.
namespace sonnarius::program {

// The scripted answers a value of SONNARIUS_REFERENCE_ANSWERS (null or empty: none) names. A file
// that cannot be read or holds a malformed line throws its error, naming the file and the line;
// the start reads them before anything loads.
std::optional<measure::ScriptedListener> scriptedListenerFrom(const char* variable);

// "acoustic calibration: <status line>; stereo voices <v>, target <t>, run <r>" (tempo <t> % for
// the musical load).
std::string calibrationLogLine(const measure::AcousticView& view);

class CalibrationRound {
public:
    // Attaches `calibration` to `link` (null: no window) until destroyed; `startMs` is when the
    // output started, from which the scripted answers' times count.
    CalibrationRound(measure::AcousticCalibration& calibration, CalibrationLink* link,
                     std::optional<measure::ScriptedListener> answers, std::int64_t startMs);
    // Once per supervision round: due answers posted, a changed state logged through `log`.
    void operator()(std::int64_t nowMs, const std::function<void(const std::string&)>& log);

private:
    measure::AcousticCalibration& calibration_;
    CalibrationAttachment attachment_;
    std::optional<measure::ScriptedListener> answers_;
    std::int64_t startMs_;
    std::optional<std::uint32_t> loggedState_;
};

}  // namespace sonnarius::program
