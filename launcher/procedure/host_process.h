#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"

// One started host program: its own process group, and the parent-death signal set before it runs,
// so it ends with the thread that started it even when the launcher is killed outright. Started
// from an argument vector and an environment vector; no shell.
//
// Threads: one owner thread at a time; start it from a thread that lives as long as the host
// should (the kernel sends the parent-death signal when the starting thread ends).
namespace sonnarius::procedure {

class HostProcess {
public:
    HostProcess() = default;
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;
    // Ends the group if it still runs.
    ~HostProcess();

    // Starts args[0] with the environment in `folder`; standard input reads nothing, standard output
    // and error go through a pipe to this process, which keeps their end in memory and copies them
    // to `output` (created mode 0600) as far as its drive takes them: the host's last words reach
    // the launcher also from a full drive. The empty string, or what failed, naming the file or
    // folder and the system's reason of the call that failed ("cannot run /work/SonnariusPerfHost:
    // system error 2 (No such file or directory)").
    std::string start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::filesystem::path& folder, const std::filesystem::path& output);

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Whether it still runs (a zero-time wait); reaps it when it has ended.
    bool running();
    // Exit code once ended: the status, or 128 + the signal; empty while running or never started.
    std::optional<int> exitCode() const { return exitCode_; }
    // Waits up to `limit` for the end; true when it has ended.
    bool waitFor(std::chrono::milliseconds limit);
    // SIGKILL to the whole group (the host and whatever it started).
    void killGroup();
    // Forgets it (after it has ended or been killed and reaped); its output is kept until the next start.
    void reset();

    // What the host wrote on standard output and error from byte `offset` on, as far as it is still
    // kept (the last kOutputKept bytes); `offset` moves past it. Once the host has ended, all it
    // wrote is there first (within a few seconds: a program it left holding the pipe is not waited for).
    std::string outputSince(std::uint64_t& offset);
    // The last `limit` bytes it wrote (all when fewer), as outputSince waits for them.
    std::string outputTail(std::size_t limit);
    static constexpr std::size_t kOutputKept = 1 << 20;

private:
    // Reads the host's output until it ends or `stopOutput` is called.
    void readOutput(int pipe, int copy);
    void stopOutput();
    void awaitOutputEnd();

    pid_t pid_ = -1;
    std::optional<int> exitCode_;

    // The host's output as the reader thread took it: the kept end, the bytes before it, and
    // whether the pipe's end (every writer gone) was read. The reader's copy goes to the output
    // file until the file refuses a write.
    Mutex outputMutex_;
    ConditionVariable outputEnded_;
    std::string kept_;
    std::uint64_t dropped_ = 0;
    bool outputDone_ = true;
    bool outputAwaited_ = false;  // the end was waited for once since the start
    bool stopReading_ = false;
    std::thread reader_;
};

}  // namespace sonnarius::procedure
