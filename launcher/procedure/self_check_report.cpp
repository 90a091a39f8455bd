/*
 * Gathers key=value lines in memory and writes them out in a single attempt. Both writers hold the
 * mutex through the file write, so the later one waits, finds done_ set and returns empty.
 */
#include "launcher/procedure/self_check_report.h"

#include "common/shown_name.h"
#include "platform/output_failures.h"
#include "platform/stream_or_file.h"

namespace sonnarius::procedure {

namespace {

std::string reportLine(const std::string& key, const std::string& value) { return key + "=" + value + "\r\n"; }

}  // namespace

void SelfCheckReport::line(const std::string& key, const std::string& value) {
    // Built before locking, so the mutex covers only the append.
    std::string added = reportLine(key, value);
    const LockGuard lock(mutex_);
    text_ += added;
}

std::string SelfCheckReport::save(bool passed) {
    const LockGuard lock(mutex_);
    // After an ending's write the process is ending: that report stands.
    if (done_) return {};
    // Set before the write, so even a failed one is not tried again by an ending.
    done_ = true;
    return platform::writeFileOrStream(path_, text_ + reportLine("ok", passed ? "1" : "0"));
}

std::vector<std::string> SelfCheckReport::writeAtEnding() {
    const LockGuard lock(mutex_);
    if (done_) return {};
    done_ = true;
    // text_ itself stays unchanged; the closing lines join only the written copy, with ok last.
    const std::string error = platform::writeFileOrStream(
        path_, text_ + reportLine("incomplete", kSelfCheckEndedAtOnce) + reportLine("ok", "0"));
    if (!error.empty()) return {"not written: " + platform::outputName("self-check report", path_) + ": " + error};
    return {"the self-check report of what was checked was saved as the process ended: " + shownName(path_)};
}

}  // namespace sonnarius::procedure
