#include "player/measure/file_protocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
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

ParsedRequest parseRunRequest(std::string_view text) {
    ParsedRequest parsed;
    RunRequest& r = parsed.request;
    // Unlike a plan, a request has no comments: a '#' line's key simply matches nothing.
    forEachKeyValue(text, false, [&](std::string_view key, std::string_view value) {
        NumberError error;
        bool converted = true;
        if (key == "seq") {
            converted = parseUnsigned32(value, r.seq, error);
        } else if (key == "workers") {
            converted = parseUnsigned32(value, r.workers, error);
        } else if (key == "buffer") {
            converted = parseUnsigned32(value, r.buffer, error);
        } else if (key == "manuals") {
            converted = parseUnsigned32(value, r.manuals, error);
        } else if (key == "hold") {
            converted = parseUnsigned32(value, r.hold, error);
        } else if (key == "speed") {
            parsed.hasSpeed = true;
            converted = parseDouble(value, r.speed, error);
        } else if (key == "seconds") {
            parsed.hasSeconds = true;
            converted = parseDouble(value, r.seconds, error);
        } else if (key == "quit") {
            r.quit = value == "1";
        } else if (key == "idle") {
            r.idle = value == "1";
        }
        parsed.complete = converted;
        if (!converted) parsed.conversion = std::string(key) + "=" + std::string(value) + ": " + error.message;
        return converted;
    });
    return parsed;
}

std::string ParsedRequest::problem() const {
    const RunRequest& r = request;
    if (!complete) return conversion;
    if (r.seq == 0) return "no seq";
    // A quit needs neither; a run without them was cut short or misspelt.
    if (!hasSpeed) return "no speed";
    if (!hasSeconds) return "no seconds";
    const auto outside = [](const char* key, double value, double low, double high, bool lowOpen) -> std::string {
        if (!std::isfinite(value)) return std::string(key) + "=" + gText(value) + ": not a finite number";
        if (value < low || value > high || (lowOpen && value == low))
            return std::string(key) + "=" + gText(value) + ": must be " + (lowOpen ? "above " : "from ") + gText(low) +
                   (lowOpen ? " and at most " : " to ") + gText(high);
        return {};
    };
    if (std::string why = outside("speed", r.speed, kMinSpeedPercent, kMaxSpeedPercent, false); !why.empty()) return why;
    if (std::string why = outside("seconds", r.seconds, 0.0, kMaxRunSeconds, true); !why.empty()) return why;
    if (r.workers > kMaxPlanWorkers)
        return "workers=" + std::to_string(r.workers) + ": must be at most " + std::to_string(kMaxPlanWorkers);
    if (r.buffer != 0 && (r.buffer < kMinPlanBuffer || r.buffer > kMaxPlanBuffer))
        return "buffer=" + std::to_string(r.buffer) + ": must be 0 or from " + std::to_string(kMinPlanBuffer) + " to " +
               std::to_string(kMaxPlanBuffer);
    return {};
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

void prepareExchangeFolder(const std::filesystem::path& folder, bool launcherExchange) {
    const std::string named = (launcherExchange ? "exchange folder " : "out folder ") + folder.string();
    std::error_code ec;
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) throw std::runtime_error("create_directories " + parent.string() + ": " + ec.message());
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("create_directories " + folder.string() + ": " + systemError(errno));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        throw std::runtime_error("create_directories " + folder.string() + ": " + systemError(errno));
    if (!S_ISDIR(st.st_mode)) throw std::runtime_error(named + " is not a folder");
    if (st.st_uid != ::geteuid()) throw std::runtime_error(named + " belongs to another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        if (launcherExchange) throw std::runtime_error(named + " is writable by other users");
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        // A shared folder such as /tmp: anyone could replace the series' files there.
        throw std::runtime_error(named + " is writable by other users (mode " + mode +
                                 "): give the series a folder of its own that only you can write");
    }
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
            ::close(fd);
            ::unlink(tmp.c_str());
            return "cannot write " + tmp.string() + ": " + systemError(err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return "cannot write " + tmp.string() + ": " + systemError(err);
    }
    // The rename replaces a link in the path's place rather than what it names.
    if (::rename(tmp.c_str(), path.c_str()) == 0) return {};
    const int err = errno;
    ::unlink(tmp.c_str());
    return "cannot replace " + path.string() + ": " + systemError(err);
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
