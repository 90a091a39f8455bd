#include "tests/support/common/program_run.h"

#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <signal.h>

#include <cerrno>
#include <cstring>

#include "tests/support/polling/child_process.h"
#include "tests/support/polling/pipe_reading.h"

extern char** environ;

namespace sonnarius::fixtures {

namespace {

// This process's environment with `environment`'s changes.
std::vector<std::string> changedEnvironment(const std::map<std::string, std::optional<std::string>>& environment) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (environment.find(name) == environment.end()) env.push_back(entry);
    }
    for (const auto& [name, value] : environment)
        if (value) env.push_back(name + "=" + *value);
    return env;
}

// The argument and environment vectors posix_spawn takes, with the strings they point into.
struct SpawnVectors {
    SpawnVectors(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::optional<std::string>>& environment)
        : env(changedEnvironment(environment)), argvText{program} {
        argvText.insert(argvText.end(), args.begin(), args.end());
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        for (std::string& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
    }
    std::vector<std::string> env, argvText;
    std::vector<char*> envp, argv;
};

}  // namespace

namespace {

// What the program `pid` writes into the pipes `outFd` and `errFd` (this process's read ends) until
// it closes both, and how it ended; one that outlasts kProgramRunLimit is killed, and `err` says so.
ProgramRun collectRun(pid_t pid, int outFd, int errFd, const std::string& program) {
    ProgramRun run;
    // A program that never ends (a tool waiting on a window that never takes the keyboard) fails
    // its test instead of holding it until ctest's own limit.
    const bool killed = !readBothUntilEnd(outFd, run.out, errFd, run.err, kProgramRunLimit);
    if (killed) ::kill(pid, SIGKILL);
    ::close(outFd);
    ::close(errFd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (killed)
        run.err += "\n" + program + " did not end within " + std::to_string(kProgramRunLimit.count()) +
                   " minutes and was killed\n";
    return run;
}

// Where a program started under conditions reads and writes: this process's descriptors when
// given (a pipe's end), else files opened by name.
struct ChildDescriptors {
    std::string input;  // empty: this process's own standard input
    int outputFd = -1, errorFd = -1;
    std::string output, error, folder;
};

// Forks and runs `spawn` under `conditions` with `where`'s descriptors; the child's process id.
pid_t forkUnder(const StartConditions& conditions, const SpawnVectors& spawn, const ChildDescriptors& where) {
    // Everything the child uses is made before the fork: between fork and exec it makes only
    // async-signal-safe calls.
    sigset_t blocked;
    sigemptyset(&blocked);
    if (conditions.pendingSignal != 0) sigaddset(&blocked, conditions.pendingSignal);
    if (conditions.blockedSignal != 0) sigaddset(&blocked, conditions.blockedSignal);
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    if (conditions.fileSizeLimit) limit.rlim_cur = static_cast<rlim_t>(*conditions.fileSizeLimit);
    // Blocked from the child's first moment: a signal sent as soon as its id is known (a blocked
    // one's test sends it at once) met the default the child had before it blocked it.
    sigset_t parentMask;
    ::pthread_sigmask(SIG_BLOCK, &blocked, &parentMask);
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::pthread_sigmask(SIG_SETMASK, &parentMask, nullptr);
        return pid;
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &byDefault, nullptr);
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    if (conditions.fileSizeLimit && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    // To the process, not the thread: whichever thread reads its signals finds it.
    if (conditions.pendingSignal != 0) ::kill(::getpid(), conditions.pendingSignal);
    const auto place = [](int given, const std::string& path, int flags, int fd) {
        const int opened = given >= 0 ? given : ::open(path.c_str(), flags, 0600);
        if (opened < 0 || ::dup2(opened, fd) < 0) ::_exit(127);
        if (opened != fd) ::close(opened);
    };
    if (!where.input.empty()) place(-1, where.input, O_RDONLY, 0);
    place(where.outputFd, where.output, O_WRONLY | O_CREAT | O_TRUNC, 1);
    place(where.errorFd, where.error, O_WRONLY | O_CREAT | O_TRUNC, 2);
    if (!where.folder.empty() && ::chdir(where.folder.c_str()) != 0) ::_exit(127);
    ::execve(spawn.argv.front(), spawn.argv.data(), spawn.envp.data());
    ::_exit(127);
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& environment) {
    ProgramRun run;
    SpawnVectors spawn(program, args, environment);

    int outPipe[2], errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, spawn.argv.data(), spawn.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        run.err = std::string("cannot start ") + program + ": " + std::strerror(spawned);
        return run;
    }
    return collectRun(pid, outPipe[0], errPipe[0], program);
}

ProgramRun runProgramUnder(const StartConditions& conditions, const std::string& program,
                           const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& environment,
                           const std::filesystem::path& folder) {
    ProgramRun run;
    SpawnVectors spawn(program, args, environment);
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return run;
    ChildDescriptors where;
    where.outputFd = outPipe[1];
    where.errorFd = errPipe[1];
    where.folder = folder.string();
    const pid_t pid = forkUnder(conditions, spawn, where);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (pid < 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        run.err = "cannot start " + program + ": " + std::strerror(errno);
        return run;
    }
    return collectRun(pid, outPipe[0], errPipe[0], program);
}

pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::optional<std::string>>& environment,
                   const std::filesystem::path& errorFile, const std::filesystem::path& folder,
                   const std::filesystem::path& outputFile, const std::filesystem::path& inputFile) {
    SpawnVectors spawn(program, args, environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!inputFile.empty()) posix_spawn_file_actions_addopen(&actions, 0, inputFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, spawn.argv.data(), spawn.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

pid_t startProgramUnder(const StartConditions& conditions, const std::string& program,
                        const std::vector<std::string>& args,
                        const std::map<std::string, std::optional<std::string>>& environment,
                        const std::filesystem::path& errorFile, const std::filesystem::path& folder,
                        const std::filesystem::path& outputFile, const std::filesystem::path& inputFile) {
    const SpawnVectors spawn(program, args, environment);
    ChildDescriptors where;
    where.input = inputFile.string();
    where.output = outputFile.string();
    where.error = errorFile.string();
    where.folder = folder.string();
    return forkUnder(conditions, spawn, where);
}

int waitForProgram(pid_t pid, std::chrono::seconds limit) {
    return ChildProcess(pid).wait(limit);
}

}  // namespace sonnarius::fixtures
