#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "platform/ending_at_once.h"

// The self-check's key=value report (CR LF lines) as far as the check has come, so that an ending
// that cannot wait for the check (a second termination signal: platform::LastWrite) still writes
// what was checked, marked incomplete. The check's own write of the whole report is waited for by
// such an ending, which then writes nothing. Any thread.
namespace sonnarius::procedure {

// What an ending at once adds to the report before its "ok=0".
inline constexpr const char* kSelfCheckEndedAtOnce = platform::kEndedAtOnceReason;

class SelfCheckReport {
public:
    explicit SelfCheckReport(std::filesystem::path path) : path_(std::move(path)) {}
    const std::filesystem::path& path() const { return path_; }
    // One more line of what was checked. The check's thread.
    void line(const std::string& key, const std::string& value);
    // The check's own write of its report ending with "ok=<passed>": the error, empty when written
    // or when an ending wrote the report first.
    std::string save(bool passed);
    // The ending's: what was checked so far, "incomplete=" and "ok=0", written whole or not at all,
    // unless the check wrote its own; the lines that say so, in English. Once.
    std::vector<std::string> writeAtEnding();

private:
    const std::filesystem::path path_;
    Mutex mutex_;
    std::string text_;
    bool done_ = false;  // the check's own write began, or the ending wrote
};

}  // namespace sonnarius::procedure
