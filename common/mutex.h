#pragma once
#include <condition_variable>
#include <mutex>

#include "common/realtime.h"

// The locks of the system. They are std::mutex and std::condition_variable_any underneath; the
// wrapper exists so that guarded builds can refuse a lock or a wait inside a real-time section.
namespace sonnarius {

class Mutex {
public:
    void lock() {
        realtimeGuard("lock");
        mutex_.lock();
    }
    bool try_lock() {
        realtimeGuard("lock");
        return mutex_.try_lock();
    }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

class ConditionVariable {
public:
    template <class Lock>
    void wait(Lock& lock) {
        realtimeGuard("wait");
        cv_.wait(lock);
    }
    template <class Lock, class Predicate>
    void wait(Lock& lock, Predicate ready) {
        realtimeGuard("wait");
        cv_.wait(lock, std::move(ready));
    }
    template <class Lock, class Duration, class Predicate>
    bool wait_for(Lock& lock, const Duration& timeout, Predicate ready) {
        realtimeGuard("wait");
        return cv_.wait_for(lock, timeout, std::move(ready));
    }
    template <class Lock, class Duration>
    std::cv_status wait_for(Lock& lock, const Duration& timeout) {
        realtimeGuard("wait");
        return cv_.wait_for(lock, timeout);
    }
    template <class Lock, class TimePoint, class Predicate>
    bool wait_until(Lock& lock, const TimePoint& deadline, Predicate ready) {
        realtimeGuard("wait");
        return cv_.wait_until(lock, deadline, std::move(ready));
    }
    // Notifying takes the variable's internal lock, so it is no real-time operation either.
    void notify_one() noexcept {
        realtimeGuard("lock");
        cv_.notify_one();
    }
    void notify_all() noexcept {
        realtimeGuard("lock");
        cv_.notify_all();
    }

private:
    std::condition_variable_any cv_;
};

using LockGuard = std::lock_guard<Mutex>;
using UniqueLock = std::unique_lock<Mutex>;

}  // namespace sonnarius
