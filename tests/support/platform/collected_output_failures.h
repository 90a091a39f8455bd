#pragma once
#include <string>
#include <vector>

#include "common/installed.h"
#include "common/mutex.h"
#include "platform/output_failures.h"

namespace sonnarius::fixtures {

// The run's OutputFailures for a test, installed while it lives: what was said at once is kept,
// in order, beside the failures' lines and the exit code they make.
class CollectedOutputFailures {
public:
    CollectedOutputFailures()
        : failures_([this](const std::string& line) {
              LockGuard lock(mutex_);
              said_.push_back(line);
          }),
          installed_(failures_) {}
    CollectedOutputFailures(const CollectedOutputFailures&) = delete;
    CollectedOutputFailures& operator=(const CollectedOutputFailures&) = delete;

    std::vector<std::string> said() const {
        LockGuard lock(mutex_);
        return said_;
    }
    const platform::OutputFailures& failures() const { return failures_; }

private:
    mutable Mutex mutex_;
    std::vector<std::string> said_;
    platform::OutputFailures failures_;
    Installed<platform::OutputFailures> installed_;
};

}  // namespace sonnarius::fixtures
