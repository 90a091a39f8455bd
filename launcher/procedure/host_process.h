#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
    // and error go to `output` (created mode 0600). The empty string, or what failed, naming the
    // file or folder and the system's reason of the call that failed ("cannot run
    // /work/SonnariusPerfHost: system error 2 (No such file or directory)").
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
    // Forgets it (after it has ended or been killed and reaped).
    void reset();

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

}  // namespace sonnarius::procedure
