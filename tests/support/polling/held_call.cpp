/*
 * Drives a program into a held call, interrupts it twice and judges how it ended. The environment
 * built first names a mark file; that file's appearance is the cue for the first SIGINT, and the
 * expected words in the error file are the cue for the second. What was seen is gathered in a
 * HeldCallEnd, which the last function turns into a list of complaints.
 */
#include "tests/support/polling/held_call.h"

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sonnarius::fixtures {

namespace {

// A file that does not exist yet reads as empty, so a poll may call this before the program has
// written anything.
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Both sides build the path from this name, so `folder` there must be the error file's own folder
// here. A mark left from an earlier run would count as inside at once.
constexpr const char* kMarkName = "held-call.mark";

}  // namespace

std::map<std::string, std::optional<std::string>> preloadedEnvironment(const std::filesystem::path& standIn,
                                                                       const std::filesystem::path& folder) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Options already set are kept: "a=1" becomes "a=1:verify_asan_link_order=0".
    std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
    options += "verify_asan_link_order=0";
    return {{"LD_PRELOAD", standIn.string()},
            {"ASAN_OPTIONS", options},
            {"SONNARIUS_HELD_CALL_MARK", (folder / kMarkName).string()}};
}

std::string waitAtTheSignal(std::string_view what) {
    return "waiting for " + std::string(what) +
           " \u2026 (asked to end by signal 2: a second signal ends the process at once)";
}

HeldCallEnd endWithTwoInterrupts(ChildProcess& program, const std::filesystem::path& errorFile, std::string_view what) {
    HeldCallEnd end;
    const std::filesystem::path mark = errorFile.parent_path() / kMarkName;
    end.inside = program.pollWhileRunning([&] { return std::filesystem::exists(mark); });
    if (end.inside) {
        ::kill(program.pid(), SIGINT);
        const std::string said = waitAtTheSignal(what);
        end.saidAtTheSignal =
            program.pollWhileRunning([&] { return readAll(errorFile).find(said) != std::string::npos; });
        // Asked before the second signal, so that an end seen here can only follow the first.
        end.endedOnTheFirst = !program.running();
        ::kill(program.pid(), SIGINT);
    }
    end.exitCode = program.wait();
    end.signal = program.endingSignal();
    // Read after the wait, when the program can write no more.
    end.err = readAll(errorFile);
    return end;
}

std::string endedAtOnceNamingTheWait(const HeldCallEnd& end, std::string_view what) {
    std::ostringstream wrong;
    if (!end.inside) wrong << "it never came inside the held call; ";
    if (end.inside && !end.saidAtTheSignal) wrong << "the first Ctrl-C did not say the wait and the second's end; ";
    if (end.endedOnTheFirst) wrong << "it ended on the first Ctrl-C; ";
    if (end.signal != 0) wrong << "signal " << end.signal << " ended it; ";
    if (end.exitCode != 1) wrong << "exit code " << end.exitCode << "; ";
    // Each line as the program says its lines: the launcher's begin with its name.
    const std::string words = "signal 2 again: the process ends at once\n";
    // The seconds before it vary, so they are left unmatched: "it had been waiting 3 s for the
    // drive" passes for "the drive".
    const std::string named = " s for " + std::string(what) + "\n";
    const std::size_t at = end.err.find(words);
    const std::size_t waited = at == std::string::npos ? at : end.err.find("it had been waiting ", at);
    if (waited == std::string::npos || end.err.find(named, waited) == std::string::npos)
        wrong << "it did not say its end and what it waited for; ";
    if (wrong.str().empty()) return {};
    return wrong.str() + "its standard error:\n" + end.err;
}

}  // namespace sonnarius::fixtures
