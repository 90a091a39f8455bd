#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>

#include "platform/library_wait.h"
#include "platform/program_ending.h"

extern char** environ;

namespace sonnarius::platform {

namespace {

// In the child, right after the fork (async-signal-safe calls only): its parent's death ends it,
// also when the parent died before the child could ask.
void endWithParent(pid_t parent, int signal) {
    ::prctl(PR_SET_PDEATHSIG, signal);
    if (::getppid() != parent) ::_exit(127);
}

// In the child: no signal blocked, every one at its default action.
void defaultSignals() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &byDefault, nullptr);
}

// Until the child ends, the program is asked to end, or the deadline: which came. A child that
// cannot be watched (poll fails) counts as ended: the waitpid after this waits for it.
enum class Watch { ended, asked, timedOut };
Watch watchUntil(int pidFd, std::chrono::steady_clock::time_point deadline) {
    const std::array<int, 2> ending = endingDescriptors();
    std::array<pollfd, 3> p{{{pidFd, POLLIN, 0}, {ending[0], POLLIN, 0}, {ending[1], POLLIN, 0}}};
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Watch::timedOut;
        const int n = ::poll(p.data(), p.size(), static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || p[0].revents != 0) return Watch::ended;
        if (n > 0) return Watch::asked;
    }
}

bool endsWithin(int pidFd, int seconds) {
    pollfd p{pidFd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, seconds * 1000);
        if (n < 0 && errno == EINTR) continue;
        return n != 0;
    }
}

}  // namespace

StartedChild startChild(const ChildProgram& program) {
    StartedChild started;
    if (program.argv.empty()) {
        started.failed = ChildStep::run;
        started.error = ENOENT;
        return started;
    }
    // Everything the child needs is made before the fork: between fork and exec it may only make
    // async-signal-safe calls (another thread may hold the allocator's lock).
    std::vector<char*> argv, envp;
    for (const std::string& a : program.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (program.environment != nullptr) {
        for (const std::string& e : *program.environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    char* const* environment = program.environment != nullptr ? envp.data() : environ;
    const std::string path = program.path.empty() ? program.argv[0] : program.path.string();
    const std::string folder = program.folder.string();
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        started.failed = ChildStep::fork;
        started.error = errno;
        return started;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        endWithParent(parent, program.parentDeathSignal);
        defaultSignals();
        // The step that failed and its own errno, read by the parent.
        int failure[2] = {static_cast<int>(ChildStep::output), 0};
        const bool placed = (program.input < 0 || ::dup2(program.input, 0) >= 0) &&
                            (program.output < 0 || ::dup2(program.output, 1) >= 0) &&
                            (program.error < 0 || ::dup2(program.error, 2) >= 0);
        if (placed) {
            failure[0] = static_cast<int>(ChildStep::folder);
            if (folder.empty() || ::chdir(folder.c_str()) == 0) {
                failure[0] = static_cast<int>(ChildStep::run);
                ::execve(path.c_str(), argv.data(), environment);
            }
        }
        failure[1] = errno;
        [[maybe_unused]] const ssize_t written = ::write(report[1], failure, sizeof failure);
        ::_exit(127);
    }
    const int forkError = child < 0 ? errno : 0;
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        started.failed = ChildStep::fork;
        started.error = forkError;
        return started;
    }
    // The group is set from both sides, so that a signal to the group right after the start finds it.
    ::setpgid(child, child);
    int failure[2] = {0, 0};
    ssize_t got = 0;
    do got = ::read(report[0], failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        started.failed = static_cast<ChildStep>(failure[0]);
        started.error = failure[1] != 0 ? failure[1] : ECHILD;
        return started;
    }
    started.pid = child;
    return started;
}

pid_t startChildWork(int (*work)(void* data), void* data) {
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        endWithParent(parent, SIGKILL);
        ::_exit(work(data));
    }
    return child;
}

ChildWorkEnd finishChildWork(pid_t child, std::chrono::milliseconds limit) {
    ChildWorkEnd end;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    Watch watch = Watch::ended;
    if (pidFd >= 0) {
        watch = watchUntil(pidFd, deadline);
        ::close(pidFd);
    } else {
        // Without pidfds (an old kernel): looks every few milliseconds.
        for (int status = 0;;) {
            const pid_t got = ::waitpid(child, &status, WNOHANG);
            if (got == child) {
                end.exited = WIFEXITED(status);
                end.exitCode = end.exited ? WEXITSTATUS(status) : -1;
                return end;
            }
            if (got < 0 && errno != EINTR) return end;
            if (std::chrono::steady_clock::now() >= deadline) {
                watch = Watch::timedOut;
                break;
            }
            ::usleep(5000);
        }
    }
    if (watch != Watch::ended) ::kill(child, SIGKILL);
    end.timedOut = watch == Watch::timedOut;
    end.askedToEnd = watch == Watch::asked;
    int status = 0;
    // The child has ended or was killed: this returns at once.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return end;
    }
    if (watch == Watch::ended && WIFEXITED(status)) {
        end.exited = true;
        end.exitCode = WEXITSTATUS(status);
    }
    return end;
}

ChildRun runChildAndWait(const std::filesystem::path& program, const std::vector<std::string>& argv) {
    ChildRun run;
    ChildProgram child;
    child.path = program;
    child.argv = argv;
    const StartedChild started = startChild(child);
    if (started.pid < 0) {
        run.startError = started.error;
        return run;
    }
    const pid_t pid = started.pid;
    run.started = true;
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd >= 0) {
        // Without a deadline: the child runs as long as it runs, unless this program is asked to end.
        if (watchUntil(pidFd, std::chrono::steady_clock::time_point::max()) == Watch::asked) {
            run.askedToEnd = true;
            ::kill(pid, SIGTERM);
            // The child's own ending (its take finished) holds this program's end up: said as every
            // long wait, with what a second signal does.
            const LibraryWait wait(childProgramWait(pid));
            if (!endsWithin(pidFd, kChildEndingSeconds)) ::kill(pid, SIGKILL);
        }
        ::close(pidFd);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return run;
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    return run;
}

std::filesystem::path currentExecutable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

}  // namespace sonnarius::platform
