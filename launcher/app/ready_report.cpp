/*
 * Keeps the latest report texts under one mutex and settles whether the window's save or the
 * ending puts them on disk. The texts come in through offerRunningReport, which builds both and
 * hands them to begin or offer; ready_ says a test has begun, and done_ is taken by whichever
 * writer comes first. The lock is held through the writing itself, so the other writer waits and
 * then finds done_ set. Without a target, begin, offer and writeAtEnding return at once.
 */
#include "launcher/app/ready_report.h"

#include <utility>

#include "common/shown_name.h"
#include "launcher/app/json_payload.h"
#include "launcher/app/text_report.h"
#include "platform/output_failures.h"

namespace sonnarius::app {

void ReadyReport::aim(std::string target, std::filesystem::path note) {
    const LockGuard lock(mutex_);
    target_ = std::move(target);
    note_ = std::move(note);
    // A new target needs another begin before offer or writeAtEnding uses any text.
    ready_ = done_ = false;
}

bool ReadyReport::aimed() const {
    const LockGuard lock(mutex_);
    return !target_.empty();
}

void ReadyReport::begin(std::string text, std::string json, bool holdsTester) {
    const LockGuard lock(mutex_);
    if (target_.empty()) return;
    done_ = false;
    text_ = std::move(text);
    json_ = std::move(json);
    holdsTester_ = holdsTester;
    ready_ = true;
}

void ReadyReport::withdraw() {
    const LockGuard lock(mutex_);
    ready_ = false;
    text_.clear();
    json_.clear();
}

void ReadyReport::offer(std::string text, std::string json, bool holdsTester) {
    const LockGuard lock(mutex_);
    // Only for a test that began (one that could not start offers nothing).
    if (target_.empty() || done_ || !ready_) return;
    text_ = std::move(text);
    json_ = std::move(json);
    holdsTester_ = holdsTester;
}

SavedReport ReadyReport::save(const std::function<SavedReport()>& save) {
    const LockGuard lock(mutex_);
    if (done_) return {};
    // Set before `save` runs, so a save that fails still counts and the ending does not write
    // after it.
    done_ = true;
    return save();
}

std::vector<std::string> ReadyReport::writeAtEnding() {
    const LockGuard lock(mutex_);
    if (target_.empty() || done_) return {};
    // Taken before either outcome below, so a second call returns no lines until begin or aim
    // clears the flag.
    done_ = true;
    // Before any test the earlier report at that place stays, as at any ending.
    if (!ready_) return {"no test had started: no report was written to " + shownName(target_)};
    const SavedReport saved = writeReportFiles(target_, text_, json_, holdsTester_, note_);
    if (!saved.error.empty()) return {"not written: " + platform::outputName("report", target_) + ": " + saved.error};
    return {"the report of what the test had finished was saved as the process ended: " + shownName(target_) +
            " and " + shownName(saved.jsonPath)};
}

bool reportHoldsTester(const TestRecord& record) {
    return !record.testerName.empty() || !record.testerEmail.empty();
}

void offerRunningReport(ReadyReport& ready, TestRecord record, procedure::EngineResult soFar, bool starting) {
    record.result = std::move(soFar);
    record.cancelled = false;
    // A reason the engine already recorded is kept; the ending's reason fills in when there is
    // none.
    if (record.result.stoppedReason.empty()) record.result.stoppedReason = kEndedAtOnceReason;
    std::string text = buildReport(record);
    std::string json = buildJsonPayload(record);
    if (starting) ready.begin(std::move(text), std::move(json), reportHoldsTester(record));
    else ready.offer(std::move(text), std::move(json), reportHoldsTester(record));
}

}  // namespace sonnarius::app
