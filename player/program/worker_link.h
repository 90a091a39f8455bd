#pragma once
#include <atomic>
#include <optional>

#include "common/mutex.h"

// How a window on the main thread reaches something the audio worker owns for part of a run (the
// series' conductor, the reference run's calibration). The worker attaches it once it exists and
// detaches it before it goes; the window reads and posts only under the link's lock, so it never
// touches one that is being destroyed. After the detach the window keeps the last state it read.
namespace sonnarius::program {

template <class Target, class State, State (Target::*Read)() const>
class WorkerLink {
public:
    // Audio worker thread.
    void attach(Target& target) {
        LockGuard lock(mutex_);
        target_ = &target;
        everAttached_.store(true, std::memory_order_release);
    }
    void detach() {
        LockGuard lock(mutex_);
        if (target_ != nullptr) last_ = (target_->*Read)();
        target_ = nullptr;
    }

    // Any thread: whether anything was attached at any time of the run.
    bool everAttached() const { return everAttached_.load(std::memory_order_acquire); }

protected:
    // Main thread: the state now (the last one read once detached); none before an attach.
    std::optional<State> current() {
        LockGuard lock(mutex_);
        if (target_ != nullptr) last_ = (target_->*Read)();
        return last_;
    }
    // Main thread: `act(target)` under the lock; false when nothing is attached.
    template <class Act>
    bool withTarget(Act&& act) {
        LockGuard lock(mutex_);
        return target_ != nullptr && act(*target_);
    }

private:
    Mutex mutex_;
    Target* target_ = nullptr;
    std::optional<State> last_;
    std::atomic<bool> everAttached_{false};
};

// Attaches for the life of a scope: detached on every way out. Null link: nothing.
template <class Link, class Target>
class WorkerLinkAttachment {
public:
    WorkerLinkAttachment(Link* link, Target& target) : link_(link) {
        if (link_ != nullptr) link_->attach(target);
    }
    ~WorkerLinkAttachment() {
        if (link_ != nullptr) link_->detach();
    }
    WorkerLinkAttachment(const WorkerLinkAttachment&) = delete;
    WorkerLinkAttachment& operator=(const WorkerLinkAttachment&) = delete;

private:
    Link* link_;
};

}  // namespace sonnarius::program
