#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "common/installed.h"
#include "common/mutex.h"
#include "platform/run_files.h"

namespace sonnarius::fixtures {

// A run's files of the test's own, installed while it lives; the lines the output layer says
// are kept (read them once the writers are done).
class ScopedRunFiles {
public:
    explicit ScopedRunFiles(std::chrono::milliseconds stalledReader = std::chrono::seconds(10))
        : files_([this](const std::string& line) { keep(line); }, stalledReader), installed_(files_) {}
    ScopedRunFiles(const ScopedRunFiles&) = delete;
    ScopedRunFiles& operator=(const ScopedRunFiles&) = delete;

    platform::RunFiles& files() { return files_; }
    std::vector<std::string> lines() const {
        LockGuard lock(mutex_);
        return lines_;
    }

private:
    void keep(const std::string& line) {
        LockGuard lock(mutex_);
        lines_.push_back(line);
    }

    mutable Mutex mutex_;
    std::vector<std::string> lines_;
    platform::RunFiles files_;
    Installed<platform::RunFiles> installed_;
};

}  // namespace sonnarius::fixtures
