#include "launcher/app/launcher_settings.h"
#include "common/document_text.h"
#include "common/shown_name.h"


#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <system_error>

#include "launcher/app/profile_file.h"
#include "launcher/app/submission.h"
#include "platform/atomic_file.h"
#include "platform/kept_files.h"
#include "platform/regular_file.h"
#include "platform/run_files.h"
#include "platform/settings_folder.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace sonnarius::app {

namespace {

// The keeper of the settings file in the output layer.
constexpr std::string_view kLauncherSettingsKeeper = platform::keeper::launcherSettings;

}  // namespace
namespace {

constexpr std::size_t kStringLimit = 1023;

// What the profile readers take of a number: blanks, a sign, then the leading digits.
std::optional<std::int64_t> leadingInteger(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::int64_t value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits)
        if (value < 100000000000LL) value = value * 10 + (text[i] - '0');
    if (digits == 0) return std::nullopt;
    return negative ? -value : value;
}

enum class ReadResult { Missing, Ok, Unreadable };

// The largest settings file read: its few lines, with room for many times their length.
constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;

// A regular file of at most kMaxSettingsFileBytes, never waited on.
ReadResult readFile(const std::filesystem::path& path, std::string& text, std::string& error) {
    std::string bytes;
    // Read as every document is: an editor's UTF-8 byte-order mark is no part of the first line.
    const platform::DocumentRead result = platform::readTextDocument(path, kMaxSettingsFileBytes, bytes);
    const int reason = errno;
    switch (result) {
        case platform::DocumentRead::ok: break;
        case platform::DocumentRead::cannotOpen:
            if (reason == ENOENT || reason == ENOTDIR) return ReadResult::Missing;
            error = platform::systemErrorText(reason);
            return ReadResult::Unreadable;
        case platform::DocumentRead::notRegular: error = "not a regular file"; return ReadResult::Unreadable;
        case platform::DocumentRead::tooLarge:
            error = "larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes";
            return ReadResult::Unreadable;
        // Another encoding, or a NUL byte, which no setting's text holds (a value read up to it was
        // once cut without a word and saved cut): refused as every document is, and kept.
        case platform::DocumentRead::otherEncoding: error = documentEncodingRefusal(bytes); return ReadResult::Unreadable;
        case platform::DocumentRead::readFailed: error = platform::systemErrorText(reason); return ReadResult::Unreadable;
    }
    text = std::move(bytes);
    // Saved again by the launcher alone: no other file it writes takes its place.
    platform::noteDocument("the launcher's settings ", path, kLauncherSettingsKeeper);
    return ReadResult::Ok;
}

}  // namespace

std::string cutToUtf16Units(const std::string& text, std::size_t units) {
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::size_t cost = length == 4 ? 2 : 1;
        if (used + cost > units) break;
        used += cost;
        i += length;
    }
    return text.substr(0, std::min(i, text.size()));
}

std::filesystem::path settingsFilePath() {
    return settingsDirectory() / platform::kept::launcherFolder / platform::kept::launcherSettings;
}

SettingsRead loadLauncherSettings(const std::filesystem::path& path) {
    SettingsRead read;
    if (path.empty()) return read;
    std::string text, error;
    const ReadResult result = readFile(path, text, error);
    if (result == ReadResult::Missing) return read;
    if (result == ReadResult::Unreadable) {
        // The one word of it: the close, which cannot save what this run chooses, says nothing more.
        read.warnings.push_back(shownName(path) + ": cannot be read (" + error + "); the defaults are used, and the file "
                                "is left as it is: what this run chooses is not saved");
        read.writable = false;
        return read;
    }
    std::vector<std::string> problems;
    const ProfileDocument doc = ProfileDocument::parse(text, &problems);
    for (const std::string& problem : problems) read.warnings.push_back(shownName(path) + ": " + problem + " (ignored)");

    LauncherSettings& s = read.settings;
    // Where a value that is not taken stands, as the lines not read are said: "<file>: line 4: ".
    const auto at = [&](const char* key) {
        const std::size_t line = doc.lineOf(kSettingsSection, key);
        return shownName(path) + ": " + (line != 0 ? "line " + std::to_string(line) + ": " : std::string());
    };
    const auto number = [&](const char* key, std::int64_t fallback) -> std::int64_t {
        const auto value = doc.get(kSettingsSection, key);
        if (!value) return fallback;
        const auto parsed = leadingInteger(*value);
        if (!parsed) {
            // Said once with the value that is used instead; no second message about that value.
            read.warnings.push_back(at(key) + key + " \"" + *value + "\" is not a whole number; " +
                                    std::to_string(fallback) + " is used");
            return fallback;
        }
        return *parsed;
    };
    const auto clampInt = [](std::int64_t v) {
        return static_cast<std::int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
    };
    s.width = clampInt(number("WindowWidth", 0));
    s.height = clampInt(number("WindowHeight", 0));
    s.x = clampInt(number("WindowX", 0));
    s.y = clampInt(number("WindowY", 0));
    s.placementValid = s.width >= 1 && s.height >= 1;
    s.maximized = number("WindowMaximized", 0) != 0;

    const auto string = [&](const char* key) {
        const auto value = doc.get(kSettingsSection, key);
        if (!value) return std::string();
        std::string text = *value;
        if (!text.empty() && utf8ToWideStrict(text).empty()) {
            // Bytes of another encoding would show as nothing and be saved as nothing: each
            // becomes U+FFFD instead, and the user is told.
            text = wideToUtf8(utf8ToWide(text));
            read.warnings.push_back(at(key) + key + " holds bytes that are not UTF-8; each reads as U+FFFD");
        }
        return cutToUtf16Units(text, kStringLimit);
    };
    s.device = string("Device");
    s.drive = string("Drive");
    s.testerName = string("TesterName");
    s.testerEmail = string("TesterEmail");
    const std::string submitUrl = string("SubmitUrl");
    if (const SubmitAddress address = checkSubmitUrl(submitUrl); submitUrl.empty() || address.error.empty()) {
        s.submitUrl = submitUrl;
    } else {
        read.warnings.push_back(at("SubmitUrl") + "SubmitUrl " + address.error + "; nothing will be submitted there");
    }

    const std::int64_t latency = number("LatencyMs", kDefaultLatencyMs);
    if (latency >= kMinLatencyMs && latency <= kMaxLatencyMs) {
        s.latencyMs = static_cast<std::int32_t>(latency);
    } else {
        read.warnings.push_back(at("LatencyMs") + "LatencyMs " + std::to_string(latency) + " lies outside 5 to 200; " +
                                std::to_string(kDefaultLatencyMs) + " is used");
    }
    const std::size_t warned = read.warnings.size();
    const std::int64_t buffer = number("AsioBuffer", kDefaultDriverBuffer);
    if (isServerPeriod(buffer)) {
        s.asioBuffer = static_cast<std::int32_t>(buffer);
        // Chosen before only where the file names a period: a damaged value chose nothing.
        s.asioBufferChosen = read.warnings.size() == warned && doc.get(kSettingsSection, "AsioBuffer").has_value();
    } else {
        read.warnings.push_back(at("AsioBuffer") + "AsioBuffer " + std::to_string(buffer) +
                                " is not a period a JACK server runs at (a power of two from " +
                                std::to_string(kLeastDriverBuffer) + " to " + std::to_string(kMostDriverBuffer) +
                                "); " + std::to_string(kDefaultDriverBuffer) + " is used");
    }
    return read;
}

std::string saveLauncherSettings(const std::filesystem::path& path, const LauncherSettings& s, bool makeFolders) {
    if (path.empty()) return "no settings file";
    std::string text, error;
    // Through a link to the file it names, so that the link stays; what is no regular file (a
    // folder, a FIFO that reading would wait on) is refused before it is read.
    // The folder made where it is missing, the reason being the call that failed: a read-only home
    // is "Read-only file system", not the "No such file or directory" of the write after it.
    if (const std::filesystem::path folder = path.parent_path(); makeFolders && !folder.empty())
        if (const std::string why = makeFolder(folder); !why.empty()) return "cannot save " + shownName(path) + ": " + why;
    std::filesystem::path file;
    if (std::string refused = platform::replacementFile(path, file); !refused.empty()) return refused;
    if (readFile(file, text, error) == ReadResult::Unreadable)
        return shownName(path) + ": cannot be read (" + error + "), so it is not overwritten";
    ProfileDocument doc = ProfileDocument::parse(text);
    const auto put = [&](const char* key, const std::string& value) { doc.set(kSettingsSection, key, value); };
    // A value is one line of the file. One with a line break in it (a drive's folder may have one)
    // cannot be kept there: it is saved empty rather than split into a stray line at every save.
    const auto oneLine = [](const std::string& value) {
        return value.find_first_of("\r\n") == std::string::npos ? value : std::string();
    };
    if (s.placementValid) {
        put("WindowX", std::to_string(s.x));
        put("WindowY", std::to_string(s.y));
        put("WindowWidth", std::to_string(s.width));
        put("WindowHeight", std::to_string(s.height));
        put("WindowMaximized", s.maximized ? "1" : "0");
    }
    put("Device", oneLine(s.device));
    put("Drive", oneLine(s.drive));
    put("TesterName", oneLine(s.testerName));
    put("TesterEmail", oneLine(s.testerEmail));
    put("LatencyMs", std::to_string(s.latencyMs));
    // Only a buffer someone chose is kept: the one the setup page took because the JACK server ran
    // at it then would otherwise count as chosen at the next start, when the server may run at
    // another period.
    if (s.asioBufferChosen) put("AsioBuffer", std::to_string(s.asioBuffer));
    else doc.erase(kSettingsSection, "AsioBuffer");
    // The error already names the file. The tester's name and address are in it: a new file is
    // the user's alone; one that is replaced keeps its mode.
    return platform::writeFileAtomically(file, doc.text(),
                                         platform::OutputOptions{platform::NewFileAccess::OwnerOnly, kLauncherSettingsKeeper});
}

}  // namespace sonnarius::app
