/*
 * Collects the outputs a run failed to write and says each failure through the program's own
 * words. A failure is recorded under the lock first and said after the lock is released, if it is
 * news. The free functions find the installed collector, so writers need no reference to it, and
 * the file helpers at the end feed their errors into the same path.
 */
#include "platform/output_failures.h"

#include <cstdio>

#include "common/installed.h"
#include "common/shown_name.h"

namespace sonnarius::platform {

OutputFailures::OutputFailures(Say say) : say_(std::move(say)) {}

// An output is recognised by its exact name, so one file must be named the same way at each
// report. The lock ends with this call, which lets the say function report again without deadlock.
bool OutputFailures::keep(const std::string& output, const std::string& why, bool sayChanged) {
    LockGuard lock(mutex_);
    for (Failure& f : failures_) {
        if (f.output != output) continue;
        // Repeated words are silent whatever sayChanged is.
        if (f.why == why) return false;
        f.why = why;
        return sayChanged;
    }
    failures_.push_back({output, why});
    return true;
}

void OutputFailures::report(const std::string& output, const std::string& why) {
    // keep stands first so that the failure is stored even when no say function was given.
    if (keep(output, why, true) && say_) say_(notWrittenText(output, why));
}

void OutputFailures::recount(const std::string& output, const std::string& why) {
    if (keep(output, why, false) && say_) say_(notWrittenText(output, why));
}

bool OutputFailures::any() const {
    LockGuard lock(mutex_);
    return !failures_.empty();
}

std::vector<std::string> OutputFailures::lines() const {
    LockGuard lock(mutex_);
    std::vector<std::string> lines;
    for (const Failure& f : failures_) lines.push_back(f.output + ": " + f.why);
    return lines;
}

// A code other than 0 already tells of a failure and passes through: 3 stays 3, while 0 becomes 1
// once a failure is kept.
int OutputFailures::exitCode(int code) const { return code == 0 && any() ? 1 : code; }

std::string notWrittenText(const std::string& output, const std::string& why) {
    return "not written: " + output + ": " + why;
}

void reportOutputFailure(const std::string& output, const std::string& why) {
    if (OutputFailures* run = Installed<OutputFailures>::find()) {
        run->report(output, why);
        return;
    }
    std::fprintf(stderr, "%s\n", notWrittenText(output, why).c_str());
}

void recountOutputFailure(const std::string& output, const std::string& why) {
    if (OutputFailures* run = Installed<OutputFailures>::find()) run->recount(output, why);
}

}  // namespace sonnarius::platform

namespace sonnarius::platform {

std::string outputName(std::string_view what, const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // Normalised so that different spellings give one name: "out/../a.log" in /r becomes /r/a.log.
    // Links are not resolved, and where no absolute path can be made, the path stands as given.
    return std::string(what) + " " + shownName(ec ? path : absolute.lexically_normal());
}

std::string reportIfFailed(std::string_view what, const std::filesystem::path& path, std::string error) {
    // The error goes back to the caller unchanged, so reporting it does not replace handling it.
    if (!error.empty()) reportOutputFailure(outputName(what, path), error);
    return error;
}

std::string writeOutputFile(std::string_view what, const std::filesystem::path& path, std::string_view bytes,
                            NewFileAccess access) {
    return reportIfFailed(what, path, writeFileAtomically(path, bytes, access));
}

}  // namespace sonnarius::platform
