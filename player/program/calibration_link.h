#pragma once
#include <optional>

#include "player/measure/acoustic_test.h"
#include "player/program/worker_link.h"

// How the acoustic calibration window on the main thread reaches the calibration of the reference
// run the audio worker plays: attached once the output runs, detached before the run's trace goes.
// After the detach the window's answers go nowhere.
namespace sonnarius::program {

class CalibrationLink
    : public WorkerLink<measure::AcousticCalibration, measure::AcousticView, &measure::AcousticCalibration::view> {
public:
    // Main thread: the calibration's state now (the last one read once it is detached); none
    // before a calibration was attached.
    std::optional<measure::AcousticView> view() { return current(); }
    // Main thread: a listener's answer, stamped now; false when none is attached or another
    // answer is still pending (this one is lost, as a click while the last is in flight).
    bool post(measure::AcousticCommand command);
};

using CalibrationAttachment = WorkerLinkAttachment<CalibrationLink, measure::AcousticCalibration>;

}  // namespace sonnarius::program
