#include "player/program/calibration_link.h"

#include "player/measure/series_clock.h"

namespace sonnarius::program {

void CalibrationLink::attach(measure::AcousticCalibration& calibration) {
    LockGuard lock(mutex_);
    calibration_ = &calibration;
    everAttached_.store(true, std::memory_order_release);
}

void CalibrationLink::detach() {
    LockGuard lock(mutex_);
    if (calibration_ != nullptr) last_ = calibration_->view();
    calibration_ = nullptr;
}

std::optional<measure::AcousticView> CalibrationLink::view() {
    LockGuard lock(mutex_);
    if (calibration_ != nullptr) last_ = calibration_->view();
    return last_;
}

bool CalibrationLink::post(measure::AcousticCommand command) {
    LockGuard lock(mutex_);
    return calibration_ != nullptr && calibration_->post(command, measure::SystemSeriesClock().monotonicNs());
}

}  // namespace sonnarius::program
