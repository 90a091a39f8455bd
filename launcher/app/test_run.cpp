/*
 * Runs a procedure on a worker thread and passes its reports and outcome to another thread through
 * copies guarded by mutex_. The worker reads poster_ and announcements_ without that lock, so
 * start sets them before the thread exists and they must stay unchanged until join.
 */
#include "launcher/app/test_run.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace sonnarius::app {

TestRun::~TestRun() {
    // Cancelling comes first, or join would wait for the whole run; destroying a thread still
    // joinable would terminate the process.
    requestCancel();
    join();
}

bool TestRun::start(procedure::RunExecutor& executor, const procedure::RunConfig& config,
                    const procedure::ProcedureSettings& settings, gui::Poster& poster, Announcements announcements,
                    std::string& error) {
    // Assigning to a joinable std::thread terminates the process, so an earlier run is waited for
    // here.
    join();
    cancel_.store(false);
    // A report never taken leaves 1 here, which would silence the next run.
    progressPending_.store(0);
    poster_ = &poster;
    announcements_ = std::move(announcements);
    try {
        thread_ = std::thread(&TestRun::body, this, std::ref(executor), config, settings);
    } catch (const std::system_error& e) {
        error = std::string("the test thread cannot be started: ") + e.what();
        return false;
    }
    return true;
}

void TestRun::body(procedure::RunExecutor& executor, procedure::RunConfig config,
                   procedure::ProcedureSettings settings) {
    const auto start = std::chrono::steady_clock::now();
    const procedure::ProgressCallback progress = [this](const procedure::EngineProgress& p) { publishProgress(p); };
    // It throws nothing: an error of its own is a result that says so, with what it finished, and
    // the window always hears of the end.
    procedure::EngineResult result = procedure::runProcedure(executor, config, progress, cancel_, settings);
    {
        LockGuard lock(mutex_);
        result_ = std::move(result);
        duration_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Posted after the result is stored, so the handler finds it complete.
    poster_->post(announcements_.finished);
}

void TestRun::publishProgress(const procedure::EngineProgress& progress) {
    {
        LockGuard lock(mutex_);
        progress_ = progress;
    }
    // Three reports before a take exchange out 0, 1, 1: one post, and takeProgress returns the
    // third.
    if (progressPending_.exchange(1) == 0) poster_->post(announcements_.progress);
}

procedure::EngineProgress TestRun::takeProgress() {
    progressPending_.store(0);
    LockGuard lock(mutex_);
    return progress_;
}

void TestRun::join() {
    if (thread_.joinable()) thread_.join();
}

procedure::EngineResult TestRun::result() const {
    LockGuard lock(mutex_);
    return result_;
}

double TestRun::durationSeconds() const {
    LockGuard lock(mutex_);
    return duration_;
}

}  // namespace sonnarius::app
