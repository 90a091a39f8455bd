#include "launcher/procedure/host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
}

std::string HostProcess::start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                               const std::filesystem::path& folder, const std::filesystem::path& output) {
    if (pid_ > 0) return "a host runs already";
    if (args.empty()) return "no program to start";
    const auto failed = [](const std::string& what, int error) { return what + ": " + platform::systemErrorWords(error); };
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0) return failed("cannot open /dev/null", errno);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return failed("cannot create the engine's output file " + output.string(), error);
    }
    platform::ChildProgram host;
    host.argv = args;
    host.environment = &env;
    host.folder = folder;
    host.input = in;
    host.output = out;
    host.error = out;
    // Its files lie in the test's work folder, which the launcher's next start removes.
    host.parentDeathSignal = SIGKILL;
    const platform::StartedChild started = platform::startChild(host);
    ::close(in);
    ::close(out);
    exitCode_.reset();
    switch (started.failed) {
        case platform::ChildStep::none:
            pid_ = started.pid;
            return {};
        case platform::ChildStep::output:
            return failed("cannot hand the engine its output file " + output.string(), started.error);
        case platform::ChildStep::folder:
            return failed("cannot enter the folder " + folder.string(), started.error);
        default:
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
    pid_ = -1;
    exitCode_.reset();
}

}  // namespace sonnarius::procedure
