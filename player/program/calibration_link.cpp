/*
 * Posts a listener's answer to the attached calibration, stamping it with the monotonic clock
 * inside the call handed to withTarget.
 */
#include "player/program/calibration_link.h"

#include "player/measure/series_clock.h"

namespace sonnarius::program {

bool CalibrationLink::post(measure::AcousticCommand command) {
    return withTarget([command](measure::AcousticCalibration& calibration) {
        return calibration.post(command, measure::SystemSeriesClock().monotonicNs());
    });
}

}  // namespace sonnarius::program
