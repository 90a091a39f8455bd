#include "launcher/procedure/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/child_process.h"
#include "platform/system_error.h"

namespace sonnarius::procedure {

HostProcess::~HostProcess() {
    if (pid_ > 0 && running()) {
        killGroup();
        waitFor(std::chrono::milliseconds(5000));
    }
    stopOutput();
}

std::string HostProcess::start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                               const std::filesystem::path& folder, const std::filesystem::path& output) {
    if (pid_ > 0) return "a host runs already";
    if (args.empty()) return "no program to start";
    const auto failed = [](const std::string& what, int error) { return what + ": " + platform::systemErrorWords(error); };
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0) return failed("cannot open /dev/null", errno);
    const int copy = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (copy < 0) {
        const int error = errno;
        ::close(in);
        return failed("cannot create the engine's output file " + output.string(), error);
    }
    // The host's standard output and error: a pipe read by this process, not a file on the drive
    // under test, which may be full when the host says why it ends.
    int said[2];
    if (::pipe2(said, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(in);
        ::close(copy);
        return failed("cannot start " + args[0], error);
    }
    platform::ChildProgram host;
    host.argv = args;
    host.environment = &env;
    host.folder = folder;
    host.input = in;
    host.output = said[1];
    host.error = said[1];
    // Its files lie in the test's work folder, which the launcher's next start removes.
    host.parentDeathSignal = SIGKILL;
    const platform::StartedChild started = platform::startChild(host);
    ::close(in);
    ::close(said[1]);
    exitCode_.reset();
    stopOutput();
    {
        const LockGuard lock(outputMutex_);
        kept_.clear();
        dropped_ = 0;
        outputDone_ = false;
        outputAwaited_ = false;
        stopReading_ = false;
    }
    // Read also when the start failed: the pipe's end is closed with the reader.
    reader_ = std::thread(&HostProcess::readOutput, this, said[0], copy);
    switch (started.failed) {
        case platform::ChildStep::none:
            pid_ = started.pid;
            return {};
        case platform::ChildStep::output:
            stopOutput();
            return failed("cannot hand the engine its output file " + output.string(), started.error);
        case platform::ChildStep::folder:
            stopOutput();
            return failed("cannot enter the folder " + folder.string(), started.error);
        default:
            stopOutput();
            return failed("cannot " + std::string(started.failed == platform::ChildStep::fork ? "start " : "run ") +
                              args[0],
                          started.error);
    }
}

bool HostProcess::running() {
    if (pid_ <= 0) return false;
    if (exitCode_) return false;
    int status = 0;
    pid_t r = 0;
    do r = ::waitpid(pid_, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return true;
    if (r == pid_) exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    else exitCode_ = 255;  // not our child any more: count it as ended
    return false;
}

bool HostProcess::waitFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void HostProcess::killGroup() {
    if (pid_ <= 0) return;
    if (::killpg(pid_, SIGKILL) != 0 && !exitCode_) ::kill(pid_, SIGKILL);
}

void HostProcess::reset() {
    if (pid_ > 0) awaitOutputEnd();
    stopOutput();
    pid_ = -1;
    exitCode_.reset();
}

void HostProcess::readOutput(int pipe, int copy) {
    std::string block(64 * 1024, '\0');
    int readsAfterStop = 0;
    for (;;) {
        pollfd ready{pipe, POLLIN, 0};
        const int polled = ::poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR) break;
        ssize_t got = 0;
        if (polled > 0) {
            do got = ::read(pipe, block.data(), block.size());
            while (got < 0 && errno == EINTR);
            if (got <= 0) break;  // every writer is gone (or the pipe failed)
            // A copy the drive no longer takes (a full drive) stops; what was said stays here.
            if (copy >= 0) {
                std::size_t done = 0;
                while (done < static_cast<std::size_t>(got)) {
                    const ssize_t n = ::write(copy, block.data() + done, static_cast<std::size_t>(got) - done);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) {
                        ::close(copy);
                        copy = -1;
                        break;
                    }
                    done += static_cast<std::size_t>(n);
                }
            }
        }
        const LockGuard lock(outputMutex_);
        if (got > 0) {
            kept_.append(block.data(), static_cast<std::size_t>(got));
            if (kept_.size() > kOutputKept) {
                const std::size_t over = kept_.size() - kOutputKept;
                kept_.erase(0, over);
                dropped_ += over;
            }
        }
        // Asked to stop: what is waiting is read, but a writer that never stops does not hold it.
        if (stopReading_ && (polled == 0 || ++readsAfterStop > 16)) break;
    }
    ::close(pipe);
    if (copy >= 0) ::close(copy);
    const LockGuard lock(outputMutex_);
    outputDone_ = true;
    outputEnded_.notify_all();
}

void HostProcess::awaitOutputEnd() {
    // The host has ended: its last words are in the pipe or read already. A program it started
    // that holds the pipe open (outside its group) is waited for once, briefly.
    UniqueLock lock(outputMutex_);
    if (outputAwaited_) return;
    outputEnded_.wait_for(lock, std::chrono::seconds(3), [this] { return outputDone_; });
    outputAwaited_ = true;
}

void HostProcess::stopOutput() {
    if (!reader_.joinable()) return;
    {
        const LockGuard lock(outputMutex_);
        stopReading_ = true;
    }
    reader_.join();
}

std::string HostProcess::outputSince(std::uint64_t& offset) {
    if (pid_ > 0 && exitCode_) awaitOutputEnd();
    const LockGuard lock(outputMutex_);
    const std::uint64_t from = std::max(offset, dropped_) - dropped_;
    offset = dropped_ + kept_.size();
    return from < kept_.size() ? kept_.substr(static_cast<std::size_t>(from)) : std::string();
}

std::string HostProcess::outputTail(std::size_t limit) {
    if (pid_ > 0 && exitCode_) awaitOutputEnd();
    const LockGuard lock(outputMutex_);
    return kept_.size() > limit ? kept_.substr(kept_.size() - limit) : kept_;
}

}  // namespace sonnarius::procedure
