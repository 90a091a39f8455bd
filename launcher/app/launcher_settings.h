#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/procedure/records.h"

// The launcher's remembered choices, kept in "settings.ini" (section "PerfTest") in the per-user
// settings folder: window placement, audio device, drive, tester name and e-mail, output latency
// and driver buffer. Read at start, written once when the window closes. Main thread.
namespace sonnarius::app {

inline constexpr const char* kSettingsSection = "PerfTest";
inline constexpr std::int32_t kDefaultLatencyMs = 20;
inline constexpr std::int32_t kMinLatencyMs = 5;
inline constexpr std::int32_t kMaxLatencyMs = 200;
inline constexpr auto kDefaultDriverBuffer = static_cast<std::int32_t>(procedure::kDefaultBlockFrames);
// The driver buffers a test can run at: a JACK server's periods, which the player takes from 16 to
// 8,192 frames; the setup page offers 128, 256, 512 and the server's own.
inline constexpr std::int32_t kLeastDriverBuffer = 16;
inline constexpr std::int32_t kMostDriverBuffer = 8192;
inline constexpr bool isServerPeriod(std::int64_t frames) {
    return frames >= kLeastDriverBuffer && frames <= kMostDriverBuffer && (frames & (frames - 1)) == 0;
}

struct LauncherSettings {
    bool placementValid = false;  // WindowWidth and WindowHeight both at least 1
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool maximized = false;
    std::string device;  // the device line of the last test's output
    std::string drive;   // the root of the last test's drive
    std::string testerName;
    std::string testerEmail;
    std::int32_t latencyMs = kDefaultLatencyMs;        // 5 to 200
    std::int32_t asioBuffer = kDefaultDriverBuffer;    // frames: isServerPeriod
    // A buffer was chosen before (the file names one, or the user picked one on the setup page):
    // else the setup page takes the JACK server's own period.
    bool asioBufferChosen = false;
    // Where results are submitted outside simulation mode when no --submit-url is given. Set by
    // hand ("SubmitUrl"), read only: saving keeps the line as it stands.
    std::string submitUrl;
};

// "<settings folder>/PerfTest/settings.ini"; the save makes its folders (and says why not).
std::filesystem::path settingsFilePath();

struct SettingsRead {
    LauncherSettings settings;
    // Each names the file and what was wrong; the value concerned keeps its default.
    std::vector<std::string> warnings;
    // False when the file exists but could not be read: saving it would lose what it holds. Its
    // warning says that what the run chooses is not saved; the close says it no more.
    bool writable = true;
};

// A missing file gives the defaults without a warning; a number out of range gives that key's default.
SettingsRead loadLauncherSettings(const std::filesystem::path& path);

// Writes every key into the file's section, keeping its other lines; the placement only when valid.
// A text with a line break in it is saved empty. A new file is readable by its owner only (it holds
// the tester's name and address); a replaced one keeps its mode. With `makeFolders` (the per-user
// file of settingsFilePath) missing folders are made first. The empty string on success, else the
// reason naming the file and the system's reason of the call that failed (a read-only home is
// "Read-only file system" where the folder could not be made).
std::string saveLauncherSettings(const std::filesystem::path& path, const LauncherSettings& settings,
                                 bool makeFolders = false);

// The text cut to at most `units` UTF-16 code units, never inside a character.
std::string cutToUtf16Units(const std::string& text, std::size_t units);

}  // namespace sonnarius::app
