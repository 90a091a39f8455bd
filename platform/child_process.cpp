#include "platform/child_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/termination_signals.h"

extern char** environ;

namespace sonnarius::platform {

namespace {

// Waits until `pid` ends or the program is asked to end; true when the child ended (or cannot be
// watched, in which case waitpid below waits for it).
bool childEndsFirst(int pidFd) {
    const std::array<int, 2> ending = endingDescriptors();
    std::array<pollfd, 3> p{{{pidFd, POLLIN, 0}, {ending[0], POLLIN, 0}, {ending[1], POLLIN, 0}}};
    for (;;) {
        const int n = ::poll(p.data(), p.size(), -1);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 || p[0].revents != 0;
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

ChildRun runChildAndWait(const std::filesystem::path& program, const std::vector<std::string>& argv) {
    ChildRun run;
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        run.startError = ENOMEM;
        return run;
    }
    // Its own process group: a terminal's Ctrl+C reaches the parent, which decides. The parent's
    // blocked termination signals and ignored SIGPIPE are its own, not the child's.
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipe);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), nullptr, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        run.startError = error;
        return run;
    }
    run.started = true;
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd >= 0) {
        if (!childEndsFirst(pidFd)) {
            run.askedToEnd = true;
            ::kill(pid, SIGTERM);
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
