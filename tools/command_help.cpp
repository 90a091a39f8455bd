/*
 * Holds the command registry, the helpers commands use to take options and read input, and the two
 * steps that answer help and run a command. handleHelpOrUnknown comes first: it either settles the
 * call with an exit code or leaves a registered name for runNamedCommand. That one runs the
 * command, turns exceptions into messages and exit codes, and then lets a termination signal
 * override success. The input helpers report refusals by throwing, so their errors pass through
 * the same handlers.
 */
#include "tools/command_help.h"
#include "common/shown_name.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "common/installed.h"
#include "platform/regular_file.h"
#include "platform/termination_signals.h"
#include "player/loading/organ_load_rules.h"
#include "tools/command_ending.h"
#include "tools/command_registry.h"

namespace sonnarius::tool {

std::map<std::string, Command>& commands() {
    // Local to the function, so the map is built by the first registration that asks for it,
    // whatever order the source files' static objects are initialized in.
    static std::map<std::string, Command> all;  // filled by the registrations before main
    return all;
}

// Takes the first occurrence only; a repeated flag stays in args for rejectUnknownOptions to
// refuse. The next argument is taken whatever it looks like, so "--transpose -2" yields "-2". From
// {"a.json", "--a1", "442"} it leaves {"a.json"} and sets value to "442"; without the flag, value
// is untouched.
bool takeOption(Args& args, const std::string& flag, std::string& value) {
    auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end()) return false;
    if (it + 1 == args.end()) throw UsageError{flag + " needs a value"};
    value = *(it + 1);
    args.erase(it, it + 2);
    return true;
}

bool takeSwitch(Args& args, const std::string& flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end()) return false;
    args.erase(it);
    return true;
}

void rejectUnknownOptions(const Args& args) {
    for (const std::string& arg : args) {
        // A lone "-" passes as an ordinary argument. A negative number left in args counts as an
        // option, so options with values must be taken first.
        if (arg.size() > 1 && arg[0] == '-') throw UsageError{"unknown option " + arg};
    }
}

void refuseNonRegularFile(const std::string& path) {
    struct stat info {};
    // A path that stat cannot look at passes here, which leaves the message for a missing file to
    // the caller's reader.
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return;
    throw std::runtime_error("cannot read " + shownName(path) + ": " +
                             platform::readRefusalText(platform::RegularFileRead::notRegular, path, 0, 0));
}

void requireReadableFile(const std::string& path) {
    // Comes first because access() also grants read permission on a directory.
    refuseNonRegularFile(path);
    // Asked without opening: the command's reader opens it, never waiting, and says what it finds.
    if (::access(path.c_str(), R_OK) != 0)
        throw std::runtime_error("cannot read " + shownName(path) + ": " + std::strerror(errno));
}

std::string readInputFile(const std::string& path, std::uint64_t limit) {
    stopIfEnding();
    std::string bytes;
    // The cap keeps a 64-bit limit such as kWholeFile within size_t, one below its maximum.
    const platform::RegularFileRead result =
        platform::readRegularFile(path, static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX - 1)), bytes);
    if (result != platform::RegularFileRead::ok) {
        // Saved before the message is built, since the calls that build it may change errno.
        const int error = errno;
        throw std::runtime_error("cannot read " + shownName(path) + ": " + platform::readRefusalText(result, path, limit, error));
    }
    return bytes;
}

void streamInputFile(const std::string& path, const std::function<void(const std::uint8_t*, std::size_t)>& take) {
    // A file of gigabytes takes its time: a termination signal stops it between two pieces.
    const platform::RegularFileRead result =
        platform::streamRegularFile(path, kWholeFile, [&take](const std::uint8_t* bytes, std::size_t size) {
            // The exception leaves through the platform's reader, so the remaining pieces are
            // never handed on.
            stopIfEnding();
            take(bytes, size);
        });
    if (result != platform::RegularFileRead::ok) {
        const int error = errno;
        throw std::runtime_error("cannot read " + shownName(path) + ": " +
                                 platform::readRefusalText(result, path, kWholeFile, error));
    }
}

void streamStandardInput(const std::function<void(const std::uint8_t*, std::size_t)>& take) {
    const CommandEnding* ending = Installed<CommandEnding>::find();
    // poll() ignores a negative descriptor, so without a CommandEnding, or without its descriptor,
    // only standard input is waited for.
    const int signalled = ending != nullptr ? ending->descriptor() : -1;
    std::vector<std::uint8_t> piece(std::size_t{1} << 20);
    for (;;) {
        stopIfEnding();
        std::array<pollfd, 2> p{{{STDIN_FILENO, POLLIN, 0}, {signalled, POLLIN, 0}}};
        if (const int n = ::poll(p.data(), p.size(), -1); n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("cannot read standard input: ") + std::strerror(errno));
        }
        // Checked before the read, which could block when only the signal woke the poll.
        // CommandEnding stores the signal before it marks the descriptor, so the next stopIfEnding
        // sees it and throws.
        if (p[1].revents != 0) continue;  // the signal: stopIfEnding ends the read
        const ssize_t got = ::read(STDIN_FILENO, piece.data(), piece.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) throw std::runtime_error(std::string("cannot read standard input: ") + std::strerror(errno));
        // Zero bytes is the end of input, also when the poll was woken by the other end closing a
        // pipe.
        if (got == 0) return;
        // The buffer is reused for the next read, so `take` must copy whatever it wants to keep.
        take(piece.data(), static_cast<std::size_t>(got));
    }
}

namespace {

bool isHelpWord(const std::string& word) { return word == "--help" || word == "-h"; }

void printCommandList(std::ostream& out) {
    out << "usage: sntool COMMAND [ARGS]\n"
           "       sntool COMMAND --help   (usage, options and input formats of one command)\n\ncommands:\n";
    // The longest name sets the column: if that has 12 letters, a 6-letter name is followed by 12
    // - 6 + 2 = 8 spaces, and the longest itself by 2.
    std::size_t width = 0;
    for (const auto& [name, cmd] : commands()) width = std::max(width, name.size());
    for (const auto& [name, cmd] : commands()) {
        out << "  " << name << std::string(width - name.size() + 2, ' ') << cmd.summary << "\n";
    }
}

void printCommandHelp(const std::string& name, const Command& cmd) {
    std::cout << "usage: sntool " << cmd.usage << "\n";
    if (!cmd.summary.empty()) std::cout << "\n" << cmd.summary << "\n";
    if (!cmd.help.empty()) std::cout << "\n" << cmd.help << (cmd.help.back() == '\n' ? "" : "\n");
    std::cout << "\nExit codes: 0 done, 1 the work failed or a termination signal (Ctrl-C, SIGTERM, ...) ended it\n"
                 "(message on standard error; what it was writing is removed), 2 malformed command line.\n";
    (void)name;
}

}  // namespace

// Returning nothing guarantees that argv[1] is a registered name, which runNamedCommand relies on.
// Help that was asked for goes to standard output with code 0; the list shown after a mistake goes
// to standard error with code 2.
std::optional<int> handleHelpOrUnknown(int argc, char** argv) {
    if (argc < 2) {
        printCommandList(std::cerr);
        return 2;
    }
    const std::string first = argv[1];
    if (isHelpWord(first) || first == "help") {
        if (argc == 2) {
            printCommandList(std::cout);
            return 0;
        }
        const auto it = commands().find(argv[2]);
        // An unknown name is reported ahead of surplus arguments when both apply.
        if (argc > 3 || it == commands().end()) {
            std::cerr << "sntool: "
                      << (it == commands().end() ? std::string("unknown command ") + argv[2]
                                                 : std::string("help takes one command"))
                      << "\n";
            printCommandList(std::cerr);
            return 2;
        }
        printCommandHelp(it->first, it->second);
        return 0;
    }
    const auto it = commands().find(first);
    if (it == commands().end()) {
        std::cerr << "sntool: unknown command " << first << "\n";
        printCommandList(std::cerr);
        return 2;
    }
    // A help word anywhere after the command wins, even where it would be an option's value, and
    // the command does not run.
    for (int i = 2; i < argc; ++i) {
        if (isHelpWord(argv[i])) {
            printCommandHelp(it->first, it->second);
            return 0;
        }
    }
    return std::nullopt;
}

namespace {

// The command's code and its words for a failure, without the rule of the termination signals.
int runCommand(const std::map<std::string, Command>::const_iterator& command, const Args& args, bool& signalSaid) {
    // The order matters: CommandEnded is a runtime_error and would otherwise land in the general
    // handler, losing signalSaid. UsageError does not derive from std::exception, so it needs its
    // own handler.
    try {
        return command->second.run(args);
    } catch (const CommandEnded& e) {
        std::cerr << e.what() << "\n";
        signalSaid = true;
        return 1;
    } catch (const UsageError& e) {
        std::cerr << e.message << "\nusage: sntool " << command->second.usage << "\n";
        return 2;
    } catch (const std::exception& e) {
        // A load's stop in the one wording of every program (a recording's with its rank, pipe,
        // layer and file); any other failure as it stands.
        std::cerr << loading::loadStopText(e) << "\n";
        return 1;
    }
}

}  // namespace

// Call only after handleHelpOrUnknown returned nothing: the lookup result is used without a check
// for end().
int runNamedCommand(int argc, char** argv) {
    const auto it = commands().find(argv[1]);
    const Args args(argv + 2, argv + argc);
    bool signalSaid = false;
    int code = runCommand(it, args, signalSaid);
    // A signal that came while the command ran ends it as a failure, also one the command did not
    // look for (it was done before it would have) and one that came as it failed otherwise.
    CommandEnding* ending = Installed<CommandEnding>::find();
    // finish() joins the reading thread and collects signals still pending, so it must follow the
    // command. It gives 0 when the command took the signal as its own end, which leaves the code
    // alone.
    if (const int signal = ending != nullptr ? ending->finish() : 0; signal != 0) {
        // The signal is named once: not again if CommandEnded was printed or the command called
        // markSaid().
        if (!signalSaid && !ending->said()) std::cerr << it->first << ": " << platform::endedBySignalText(signal) << "\n";
        // Only success is turned into 1; a usage error keeps its 2.
        if (code == 0) code = 1;
    }
    return code;
}

}  // namespace sonnarius::tool
