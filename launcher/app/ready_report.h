#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "launcher/app/report_files.h"
#include "launcher/app/test_record.h"
#include "launcher/procedure/records.h"
#include "platform/ending_at_once.h"

// The report --auto-save asked for, kept ready for an ending that cannot wait for the window (a
// second termination signal ends the process at once: platform::LastWrite): the report of what the
// test finished, made as the test starts, whenever one of its tests ends (on the test thread) and
// as it ends, so that the ending only writes it. Once the window's own save of the asked report
// begins, that save is the report: the ending waits for a save under way and writes nothing after
// it. Any thread.
namespace sonnarius::app {

// Why the tests a report kept ready did not reach did not run to their end, as the report says it.
inline constexpr const char* kEndedAtOnceReason = platform::kEndedAtOnceReason;

class ReadyReport {
public:
    // Where the asked report goes and where its save is noted (reportSaveNotePath; empty: not
    // noted): from now on reports are kept ready. Window thread, before a test starts.
    void aim(std::string target, std::filesystem::path note);
    // Whether a report is asked for at all: without one, nothing is made ready.
    bool aimed() const;
    // A test starts: its report as it stands now, the save of an earlier test's forgotten.
    void begin(std::string text, std::string json, bool holdsTester);
    // The test that began could not start after all: an ending writes nothing, as before any test.
    void withdraw();
    // The report as it stands now: its text (without the byte-order mark the file gets), its JSON,
    // whether it names the tester. Nothing once the asked save began, nor before a test began.
    void offer(std::string text, std::string json, bool holdsTester);
    // The window's save of the asked report: `save` runs while an ending waits for it, and the
    // ending writes nothing after it. Once an ending at once has written the report, `save` does not
    // run: the process is ending, and a save it cut off would leave its files half moved (the
    // report is there, as the ending said).
    SavedReport save(const std::function<SavedReport()>& save);
    // The ending's: what is ready written as the asked report (whole, with its JSON, or not at all),
    // unless the window saved it; the lines that say so, in English. Once.
    std::vector<std::string> writeAtEnding();

private:
    mutable Mutex mutex_;
    std::string target_;
    std::filesystem::path note_;
    bool ready_ = false;
    bool done_ = false;  // the window's save began, or the ending wrote it
    bool holdsTester_ = false;
    std::string text_, json_;
};

// Whether the report of `record` names the tester (its files are then readable by their owner
// only).
bool reportHoldsTester(const TestRecord& record);

// Offers the report of `record` (as its test's start made it) with the result so far of its
// running test: what was finished keeps its figures, and every test not reached did not run to
// its end, for kEndedAtOnceReason. Any thread.
void offerRunningReport(ReadyReport& ready, TestRecord record, procedure::EngineResult soFar, bool starting);

}  // namespace sonnarius::app
