/*
 * Guards a borrowed conductor pointer with one mutex, so a status read or disturbance mark cannot
 * overlap its detaching.
 */
#include "player/program/series_banner_link.h"

namespace sonnarius::program {

void SeriesBannerLink::attach(measure::Conductor& conductor) {
    LockGuard lock(mutex_);
    conductor_ = &conductor;
    everAttached_.store(true, std::memory_order_release);
}

void SeriesBannerLink::detach() {
    LockGuard lock(mutex_);
    // Taken before the pointer is cleared, so status() can still return the final state
    // afterwards.
    if (conductor_ != nullptr) last_ = conductor_->status();
    conductor_ = nullptr;
}

std::optional<measure::Conductor::Status> SeriesBannerLink::status() {
    LockGuard lock(mutex_);
    if (conductor_ != nullptr) last_ = conductor_->status();
    return last_;
}

bool SeriesBannerLink::markDisturbance() {
    LockGuard lock(mutex_);
    // A mark made while detached is dropped, not kept for a later attach.
    if (conductor_ == nullptr) return false;
    conductor_->markDisturbance();
    return true;
}

}  // namespace sonnarius::program
