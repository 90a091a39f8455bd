/*
 * Owns one child process, so that a test neither leaves it running nor loses how it ended. State
 * flows through reap(), which keeps the raw wait status once it has it. After that the kernel may
 * reuse the pid, so running() is asked before a signal is sent. exitCode() and endingSignal() only
 * decode the stored status and need an earlier running() or wait().
 */
#include "tests/support/polling/child_process.h"

#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace sonnarius::fixtures {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is killed and reaped before its pid is overwritten.
        if (running()) stop(SIGKILL);
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (running()) stop(SIGKILL);
}

// With WNOHANG a child still running yields 0 and leaves the status empty; with 0 the call blocks
// until it ends.
void ChildProcess::reap(int options) {
    if (pid_ <= 0 || status_) return;
    int status = 0;
    pid_t got = 0;
    do {
        got = ::waitpid(pid_, &status, options);
    } while (got < 0 && errno == EINTR);
    if (got == pid_) {
        status_ = status;
    } else if (got < 0) {
        // Not ours to reap (reaped elsewhere, or no child): it no longer runs, and how it ended is unknown.
        status_ = -1;
    }
}

bool ChildProcess::running() {
    reap(WNOHANG);
    return pid_ > 0 && !status_;
}

int ChildProcess::exitCode() const {
    return status_ && *status_ != -1 && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

int ChildProcess::endingSignal() const {
    return status_ && *status_ != -1 && WIFSIGNALED(*status_) ? WTERMSIG(*status_) : 0;
}

int ChildProcess::wait(std::chrono::steady_clock::duration patience) {
    if (!pollUntil([this] { return !running(); }, patience)) {
        ::kill(pid_, SIGKILL);
        reap(0);
    }
    return exitCode();
}

namespace {

// Whether every thread of `pid` is stopped ("T" in its stat, after the name in parentheses).
bool whollyStopped(pid_t pid) {
    std::error_code ec;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The name may itself contain parentheses, so the last one is sought: "7 (a) b) T 1"
        // matches from its second ")".
        const std::size_t name = line.rfind(')');
        if (name == std::string::npos || line.compare(name, 3, ") T") != 0) return false;
        any = true;
    }
    return any && !ec;
}

}  // namespace

// The signals are sent while every thread is stopped, so they are pending together when SIGCONT
// resumes the child. SIGSTOP takes effect after kill() returns, hence the wait.
bool ChildProcess::sendTogether(std::initializer_list<int> signals) {
    if (!running() || ::kill(pid_, SIGSTOP) != 0) return false;
    if (!pollUntil([this] { return whollyStopped(pid_); })) return false;
    for (const int signal : signals) ::kill(pid_, signal);
    return ::kill(pid_, SIGCONT) == 0;
}

int ChildProcess::stop(int signal, std::chrono::steady_clock::duration patience) {
    if (running()) ::kill(pid_, signal);
    return wait(patience);
}

}  // namespace sonnarius::fixtures
