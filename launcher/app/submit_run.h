#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "gui/poster.h"
#include "launcher/app/submission.h"

// One submission on a thread of its own: the exchange runs there, and its reply is handed to the
// window by a posted task. The window starts it, abandons it when it closes, and joins it.
namespace sonnarius::app {

class SubmitRun {
public:
    using ReplyHandler = std::function<void(const SubmitReply&)>;  // run on the window thread

    SubmitRun() = default;
    ~SubmitRun();  // abandons and joins a submission still running
    SubmitRun(const SubmitRun&) = delete;
    SubmitRun& operator=(const SubmitRun&) = delete;

    // Window thread. Joins a previous thread first; false with `error` when no thread could be
    // started. The payload was built on the window thread; the thread only sends it.
    bool start(std::string endpoint, std::string payload, SubmitConnection connection, gui::Poster& poster,
               ReplyHandler onReply, std::string& error);

    // Any thread: the exchange ends at its next progress check and is reported as not answered.
    void abandon() { abandon_.store(true); }
    // Window thread: waits for the thread to end.
    void join();
    bool started() const { return thread_.joinable(); }

private:
    std::thread thread_;
    std::atomic<bool> abandon_{false};
};

}  // namespace sonnarius::app
