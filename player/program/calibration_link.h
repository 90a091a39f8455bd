#pragma once
#include <atomic>
#include <optional>

#include "common/mutex.h"
#include "player/measure/acoustic_test.h"

// How the acoustic calibration window on the main thread reaches the calibration of the reference
// run the audio worker plays. The worker attaches it once the output runs and detaches it before
// the run's trace goes; the window reads and posts only under the link's lock. After the detach the
// window keeps showing the last state it read, and its answers go nowhere.
namespace sonnarius::program {

class CalibrationLink {
public:
    // Audio worker thread.
    void attach(measure::AcousticCalibration& calibration);
    void detach();

    // Main thread: the calibration's state now (the last one read once it is detached); none
    // before a calibration was attached.
    std::optional<measure::AcousticView> view();
    // Main thread: a listener's answer, stamped now; false when none is attached or another
    // answer is still pending (this one is lost, as a click while the last is in flight).
    bool post(measure::AcousticCommand command);
    // Any thread: whether a calibration was attached at any time of the run.
    bool everAttached() const { return everAttached_.load(std::memory_order_acquire); }

private:
    Mutex mutex_;
    measure::AcousticCalibration* calibration_ = nullptr;
    std::optional<measure::AcousticView> last_;
    std::atomic<bool> everAttached_{false};
};

// Attaches for the life of a scope: detached on every way out. Null link: nothing.
class CalibrationAttachment {
public:
    CalibrationAttachment(CalibrationLink* link, measure::AcousticCalibration& calibration) : link_(link) {
        if (link_ != nullptr) link_->attach(calibration);
    }
    ~CalibrationAttachment() {
        if (link_ != nullptr) link_->detach();
    }
    CalibrationAttachment(const CalibrationAttachment&) = delete;
    CalibrationAttachment& operator=(const CalibrationAttachment&) = delete;

private:
    CalibrationLink* link_;
};

}  // namespace sonnarius::program
