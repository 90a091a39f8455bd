#include "player/measure/file_protocol.h"
#include "common/document_text.h"
#include "common/shown_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <stdexcept>

#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "platform/system_error.h"
#include "player/measure/key_value_lines.h"
#include "player/measure/series_numbers.h"
#include "player/measure/series_plan.h"

namespace sonnarius::measure {

namespace {

std::string systemError(int err) { return platform::systemErrorWords(err); }

// A text value stays on its line: a line break inside a driver's or an exception's message
// would end the value and start a key the reader does not know.
std::string line(std::string_view key, const std::string& value) {
    std::string text(key);
    text += '=';
    for (const char c : value) text += c == '\n' || c == '\r' ? ' ' : c;
    text += '\n';
    return text;
}

std::string line(std::string_view key, std::uint64_t value) { return line(key, std::to_string(value)); }

}  // namespace

namespace {

// "speed=1,5": a key and its value as found, their control characters escaped.
std::string named(std::string_view key, std::string_view value) { return escapedText(key) + "=" + escapedText(value); }

// A whole number from `low` to `high`; why the value is not (a value out of range with
// `rangeWords` where given), or empty.
std::string countValue(std::string_view value, std::uint32_t& out, std::uint32_t low, std::uint32_t high,
                       const std::string& rangeWords = {}) {
    const std::string range =
        rangeWords.empty() ? "must be from " + std::to_string(low) + " to " + std::to_string(high) : rangeWords;
    if (std::string form = numberFormProblem(value, true); !form.empty()) return form;
    NumberError error;
    std::size_t used = 0;
    std::uint32_t parsed = 0;
    if (!parseUnsigned32(value, parsed, error, &used)) return error.outOfRange ? range : "not a whole number";
    if (used < value.size()) return "text after the number: " + quotedText(value.substr(used));
    if (parsed < low || parsed > high) return range;
    out = parsed;
    return {};
}

// A finite number from `low` to `high`; why the value is not, or empty.
std::string numberValue(std::string_view value, double& out, double low, double high) {
    const std::string range = "must be from " + gText(low) + " to " + gText(high);
    if (std::string form = numberFormProblem(value, false); !form.empty()) return form;
    NumberError error;
    std::size_t used = 0;
    double parsed = 0.0;
    if (!parseDouble(value, parsed, error, &used)) return error.outOfRange ? range : "not a number";
    if (used < value.size()) return "text after the number: " + quotedText(value.substr(used));
    if (!std::isfinite(parsed)) return "not a finite number";
    if (parsed < low || parsed > high) return range;
    out = parsed;
    return {};
}

std::string flagValue(std::string_view value, bool& out) {
    if (value != "0" && value != "1") return "must be 0 or 1";
    out = value == "1";
    return {};
}

constexpr std::string_view kRequestKeys[] = {"seq",   "workers", "buffer", "manuals", "hold",
                                             "speed", "seconds", "quit",   "idle"};

bool requestKey(std::string_view key) {
    return std::find(std::begin(kRequestKeys), std::end(kRequestKeys), key) != std::end(kRequestKeys);
}

std::string_view withoutBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

ParsedRequest parseRunRequest(std::string_view text) {
    ParsedRequest parsed;
    RunRequest& r = parsed.request;
    // An editor's byte-order mark is no part of the first key (the rule of every document).
    text.remove_prefix(utf8ByteOrderMarkLength(text));
    // The first value of each key: a key given twice is no request the host can take as meant.
    std::map<std::string, std::string, std::less<>> given;
    // Unlike a plan, a request has no comments: a '#' line's key simply matches nothing.
    // A line that is no key=value line is passed over as a key the host does not know is, with a
    // word.
    const auto notKeyValue = [&parsed](std::string_view row, std::uint32_t number) {
        parsed.otherLines.emplace_back(row);
        parsed.otherLineNumbers.push_back(number);
        return true;
    };
    forEachKeyValue(text, false, notKeyValue, [&](std::string_view key, std::string_view value, std::uint32_t number) {
        std::string at = named(key, value), why;
        if (!requestKey(key)) {
            // A known key with blanks around it is a key written wrong, not one the host does not
            // know: its value would otherwise go unread.
            if (!requestKey(withoutBlanks(key))) {
                parsed.unknownKeys.emplace_back(key);
                parsed.unknownKeyLines.push_back(number);
                return true;
            }
            at = quotedText(key);
            why = blanksAroundProblem(key, "key");
            key = withoutBlanks(key);
        } else if (const auto first = given.find(key); first != given.end()) {
            why = std::string(key) + " is given twice (first " + named(key, first->second) + ")";
        } else {
            given.emplace(std::string(key), std::string(value));
            if (key == "seq") {
                parsed.hasSeq = true;
                why = countValue(value, r.seq, 1, UINT32_MAX);
            } else if (key == "workers") {
                why = countValue(value, r.workers, 0, kMaxPlanWorkers);
            } else if (key == "buffer") {
                const std::string range =
                    "must be 0 or from " + std::to_string(kMinPlanBuffer) + " to " + std::to_string(kMaxPlanBuffer);
                why = countValue(value, r.buffer, 0, kMaxPlanBuffer, range);
                if (why.empty() && r.buffer != 0 && r.buffer < kMinPlanBuffer) why = range;
            } else if (key == "manuals") {
                why = countValue(value, r.manuals, 0, kMaxRequestManuals);
            } else if (key == "hold") {
                why = countValue(value, r.hold, 0, kMaxRequestHold);
            } else if (key == "speed") {
                parsed.hasSpeed = true;
                why = numberValue(value, r.speed, kMinSpeedPercent, kMaxSpeedPercent);
            } else if (key == "seconds") {
                parsed.hasSeconds = true;
                why = numberValue(value, r.seconds, kMinRequestSeconds, kMaxRunSeconds);
            } else if (key == "quit") {
                why = flagValue(value, r.quit);
            } else {
                why = flagValue(value, r.idle);
            }
        }
        if (why.empty()) return true;
        // A request whose seq is wrong has none to be answered by.
        if (key == "seq") r.seq = 0;
        parsed.complete = false;
        parsed.conversionAt = std::move(at);
        parsed.conversionLine = number;
        parsed.conversionWhy = std::move(why);
        return false;
    });
    return parsed;
}

std::string ParsedRequest::problem() const {
    if (!complete) return conversionAt + ": " + conversionWhy;
    if (!hasSeq) return "no seq";
    // A quit needs neither; a run without them was cut short or misspelt.
    if (!hasSpeed) return "no speed";
    if (!hasSeconds) return "no seconds";
    return {};
}

std::string ParsedRequest::refusal(std::string_view source) const {
    if (!complete) return conversionAt + whereInFile(conversionLine, source) + ": " + conversionWhy;
    const std::string missing = problem();
    return missing.empty() ? missing : missing + " in " + std::string(source);
}

bool requestWhole(std::string_view text, const ParsedRequest& parsed) {
    if (text.empty() || text.back() != '\n') return false;
    if (!parsed.complete || parsed.request.quit) return true;
    return parsed.hasSeq && parsed.hasSpeed && parsed.hasSeconds;
}

std::string readyText(std::uint32_t workers, std::uint32_t buffer, bool ok, const std::string& message) {
    return line("workers", workers) + line("buffer", buffer) + line("ok", ok ? 1u : 0u) + line("message", message);
}

std::uint32_t manualsPlayed(std::uint32_t requested, std::size_t planManuals) {
    if (requested != 0 && requested < planManuals) return requested;
    return static_cast<std::uint32_t>(planManuals);
}

std::string runResultText(const RunRecord& r, std::uint32_t hold, std::uint32_t manuals, std::size_t windows,
                          const std::vector<std::string>& counterNames) {
    std::string t;
    t += line("seq", r.triple);
    t += line("workers", r.workers);
    t += line("buffer", r.buffer);
    t += line("speed", gText(r.speed_percent));
    t += line("hold", hold);
    t += line("manuals", manuals);
    t += line("pass", r.pass ? 1u : 0u);
    t += line("reason", r.reason);
    t += line("peak_permille", gText(r.peak_permille));
    t += line("callbacks", r.callbacks);
    t += line("over_budget", r.over_budget);
    t += line("max_stereo", r.max_stereo);
    t += line("max_pipes", r.max_pipes);
    t += line("seconds", gText(r.seconds));
    t += line("cpu_system", gText(r.max_system_cpu_percent));
    t += line("cpu_process", gText(r.max_process_cpu_percent));
    t += line("windows", windows);
    for (std::size_t i = 0; i < counterNames.size(); ++i) {
        const std::uint64_t change = i < r.counter_deltas.size() ? r.counter_deltas[i] : 0;
        t += line("d_" + counterNames[i], change);
    }
    return t;
}

std::string failureResultText(std::uint32_t seq, const std::string& reason) {
    return line("seq", seq) + line("pass", 0u) + line("reason", reason) + line("windows", 0u);
}

std::string windowsCsv(const std::vector<DspWindow>& windows) {
    std::string t = "mean_permille,max_stereo\n";
    for (const DspWindow& w : windows) t += gText(w.mean_permille) + "," + std::to_string(w.max_stereo) + "\n";
    return t;
}

std::string exchangeFolderRefusal(const std::filesystem::path& folder, bool launcherExchange) {
    const std::string named = (launcherExchange ? "exchange folder " : "out folder ") + shownName(folder);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return {};
    if (!S_ISDIR(st.st_mode)) return named + " is not a folder";
    if (st.st_uid != ::geteuid()) return named + " belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        if (launcherExchange) return named + " is writable by other users";
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        // A shared folder such as /tmp: anyone could replace the series' files there.
        return named + " is writable by other users (mode " + mode +
               "): give the series a folder of its own that only you can write";
    }
    return {};
}

void prepareExchangeFolder(const std::filesystem::path& folder, bool launcherExchange) {
    std::error_code ec;
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) throw std::runtime_error("create_directories " + shownName(parent) + ": " + ec.message());
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("create_directories " + shownName(folder) + ": " + systemError(errno));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        throw std::runtime_error("create_directories " + shownName(folder) + ": " + systemError(errno));
    if (const std::string refused = exchangeFolderRefusal(folder, launcherExchange); !refused.empty())
        throw std::runtime_error(refused);
}

std::string writeFileAtomic(const std::filesystem::path& path, std::string_view text) {
    platform::TemporaryFile made;
    if (std::string error = platform::createTemporaryBeside(path, platform::NewFileAccess::OwnerOnly, made);
        !error.empty())
        return error;
    const int fd = made.descriptor;
    const std::filesystem::path& tmp = made.path;
    // Exchange files are the user's alone, whatever mode a file in their place had.
    (void)::fchmod(fd, 0600);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::unlink(tmp.c_str());
            ::close(fd);
            return "cannot write " + shownName(tmp) + ": " + systemError(err);
        }
        done += static_cast<std::size_t>(n);
    }
    // The rename replaces a link in the path's place rather than what it names; the file is moved
    // while still open, so no other writer's sweep takes it for a leftover.
    std::string moved = platform::moveFileReplacing(tmp, path);
    if (!moved.empty()) ::unlink(tmp.c_str());
    ::close(fd);
    return moved;
}

std::string readExchangeFile(const std::filesystem::path& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP) return "is a link";
        if (err == ENOENT) return "is not there";
        return "cannot be opened: " + systemError(err);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "cannot be read: " + systemError(errno);
    if (!S_ISREG(st.st_mode)) return std::string("is ") + platform::fileKindText(st.st_mode) + ", not a regular file";
    if (st.st_uid != ::geteuid()) return "belongs to another user";
    if (st.st_size > static_cast<off_t>(kMaxExchangeFileBytes))
        return "is too large (" + std::to_string(st.st_size) + " bytes, at most " +
               std::to_string(kMaxExchangeFileBytes) + ")";
    std::string read;
    switch (platform::readToEnd(fd, kMaxExchangeFileBytes, read, static_cast<std::size_t>(st.st_size))) {
        case platform::RegularFileRead::ok: break;
        case platform::RegularFileRead::tooLarge:
            return "is too large (more than " + std::to_string(kMaxExchangeFileBytes) + " bytes)";
        default: return "cannot be read: " + systemError(errno);
    }
    text = std::move(read);
    return {};
}

}  // namespace sonnarius::measure
