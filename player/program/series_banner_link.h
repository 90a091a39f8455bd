#pragma once
#include <atomic>
#include <optional>

#include "common/mutex.h"
#include "player/measure/conductor.h"

// How the series banner on the main thread reaches the series the audio worker runs. The worker
// attaches the conductor once the series exists and detaches it before the conductor goes; the
// banner reads and posts only under the link's lock, so it never touches a conductor that is being
// destroyed. After the detach the banner keeps showing the last status it read.
namespace sonnarius::program {

class SeriesBannerLink {
public:
    // Audio worker thread.
    void attach(measure::Conductor& conductor);
    void detach();

    // Main thread: the series' status now (the last one read once it is detached); none before a
    // series was attached.
    std::optional<measure::Conductor::Status> status();
    // Main thread: marks a disturbance now; false when no series is attached.
    bool markDisturbance();
    // Any thread: whether a series was attached at any time of the run.
    bool everAttached() const { return everAttached_.load(std::memory_order_acquire); }

private:
    Mutex mutex_;
    measure::Conductor* conductor_ = nullptr;
    std::optional<measure::Conductor::Status> last_;
    std::atomic<bool> everAttached_{false};
};

// Attaches for the life of a scope: the conductor is detached on every way out. Null link: nothing.
class SeriesBannerAttachment {
public:
    SeriesBannerAttachment(SeriesBannerLink* link, measure::Conductor& conductor) : link_(link) {
        if (link_ != nullptr) link_->attach(conductor);
    }
    ~SeriesBannerAttachment() {
        if (link_ != nullptr) link_->detach();
    }
    SeriesBannerAttachment(const SeriesBannerAttachment&) = delete;
    SeriesBannerAttachment& operator=(const SeriesBannerAttachment&) = delete;

private:
    SeriesBannerLink* link_;
};

}  // namespace sonnarius::program
