#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "common/mutex.h"
#include "gui/poster.h"
#include "launcher/procedure/procedure.h"
#include "launcher/procedure/records.h"
#include "launcher/procedure/run_executor.h"

// One test on its own thread: the procedure runs over an executor; its progress is copied under a
// lock and announced to the window at most once until the window has taken it, and the end is
// announced once. The window sets the cancel flag; the procedure and executors read it.
namespace sonnarius::app {

class TestRun {
public:
    struct Announcements {
        std::function<void()> progress;  // run on the window thread
        std::function<void()> finished;  // run on the window thread, once
    };

    TestRun() = default;
    ~TestRun();  // cancels and joins a test still running
    TestRun(const TestRun&) = delete;
    TestRun& operator=(const TestRun&) = delete;

    // Window thread. Clears the cancel flag and starts the thread; false with `error` when no thread
    // could be started. The executor must live until `join`.
    bool start(procedure::RunExecutor& executor, const procedure::RunConfig& config,
               const procedure::ProcedureSettings& settings, gui::Poster& poster, Announcements announcements,
               std::string& error);

    // Test thread: keeps a copy and announces it unless an announcement is still pending (at most
    // one progress announcement is ever queued; later reports only replace the copy).
    void publishProgress(const procedure::EngineProgress& progress);

    // Window thread, in the progress announcement: re-arms the announcement first, so that a report
    // arriving meanwhile is announced again, then copies the latest report.
    procedure::EngineProgress takeProgress();

    // Window thread: waits for the thread to end (after the end was announced, or after cancelling).
    void join();
    bool started() const { return thread_.joinable(); }

    void requestCancel() { cancel_.store(true); }
    bool cancelRequested() const { return cancel_.load(); }

    // Window thread, after `join`: the procedure's result and its wall time in seconds.
    procedure::EngineResult result() const;
    double durationSeconds() const;

private:
    void body(procedure::RunExecutor& executor, procedure::RunConfig config, procedure::ProcedureSettings settings);

    gui::Poster* poster_ = nullptr;
    Announcements announcements_;
    std::thread thread_;
    procedure::CancelFlag cancel_{false};
    std::atomic<std::uint8_t> progressPending_{0};
    mutable Mutex mutex_;  // guards progress_, result_, duration_
    procedure::EngineProgress progress_;
    procedure::EngineResult result_;
    double duration_ = 0.0;
};

}  // namespace sonnarius::app
