#pragma once
#include <deque>
#include <functional>

#include "common/mutex.h"
#include "gui/poster.h"

// A window that is busy: tasks posted from worker threads wait until the test runs them.
namespace sonnarius::app::testing {

class QueuedWindow final : public gui::Poster {
public:
    void post(std::function<void()> task) override {
        LockGuard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    std::size_t queued() {
        LockGuard lock(mutex_);
        return tasks_.size();
    }
    void runAll() {
        std::deque<std::function<void()>> tasks;
        {
            LockGuard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& t : tasks) t();
    }

private:
    Mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace sonnarius::app::testing
