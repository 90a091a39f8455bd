#include "tests/support/polling/held_call.h"

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sonnarius::fixtures {

namespace {

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Whether `signal` waits in the process's or one of its threads' pending sets (/proc/<pid>/status).
bool pending(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const unsigned long long bit = 1ULL << (signal - 1);
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("ShdPnd:", 0) != 0 && line.rfind("SigPnd:", 0) != 0) continue;
        if (std::stoull(line.substr(7), nullptr, 16) & bit) return true;
    }
    return false;
}

}  // namespace

std::map<std::string, std::optional<std::string>> preloadedEnvironment(const std::filesystem::path& standIn) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
    options += "verify_asan_link_order=0";
    return {{"LD_PRELOAD", standIn.string()}, {"ASAN_OPTIONS", options}};
}

HeldCallEnd endWithTwoInterrupts(ChildProcess& program, const std::filesystem::path& errorFile, std::string_view what) {
    HeldCallEnd end;
    const std::string wait = "waiting for " + std::string(what) + " \u2026";
    end.saidTheWait = program.pollWhileRunning([&] { return readAll(errorFile).find(wait) != std::string::npos; });
    if (end.saidTheWait) {
        ::kill(program.pid(), SIGINT);
        // Two of one kind pending at once are one: the second goes once the first was taken.
        program.pollWhileRunning([&] { return !pending(program.pid(), SIGINT); });
        end.endedOnTheFirst = !program.running();
        ::kill(program.pid(), SIGINT);
    }
    end.exitCode = program.wait();
    end.signal = program.endingSignal();
    end.err = readAll(errorFile);
    return end;
}

std::string endedAtOnceNamingTheWait(const HeldCallEnd& end, std::string_view what) {
    std::ostringstream wrong;
    if (!end.saidTheWait) wrong << "the wait was never said; ";
    if (end.endedOnTheFirst) wrong << "it ended on the first Ctrl-C; ";
    if (end.signal != 0) wrong << "signal " << end.signal << " ended it; ";
    if (end.exitCode != 1) wrong << "exit code " << end.exitCode << "; ";
    // Each line as the program says its lines: the launcher's begin with its name.
    const std::string words = "signal 2 again: the process ends at once\n";
    const std::string named = " s for " + std::string(what) + "\n";
    const std::size_t at = end.err.find(words);
    const std::size_t waited = at == std::string::npos ? at : end.err.find("it had been waiting ", at);
    if (waited == std::string::npos || end.err.find(named, waited) == std::string::npos)
        wrong << "it did not say its end and what it waited for; ";
    if (wrong.str().empty()) return {};
    return wrong.str() + "its standard error:\n" + end.err;
}

}  // namespace sonnarius::fixtures
