#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/app/drive_list.h"
#include "launcher/app/launcher_options.h"
#include "launcher/app/launcher_settings.h"
#include "launcher/app/ready_report.h"
#include "launcher/app/setup_texts.h"
#include "launcher/app/submit_run.h"
#include "launcher/app/test_record.h"
#include "launcher/app/test_run.h"
#include "launcher/procedure/audio_device.h"
#include "launcher/procedure/quick_limits.h"
#include "launcher/procedure/records.h"
#include "launcher/procedure/run_executor.h"
#include "launcher/procedure/system_info.h"

// Everything the launcher knows while it runs, made by the entry and handed to the window, which
// owns it from then on. Only the window thread touches it, except the test run's shared parts
// (test_run.h).
namespace sonnarius::app {

enum Page : std::int32_t { kWelcomePage = 0, kSetupPage = 1, kRunningPage = 2, kResultPage = 3 };

struct AppState {
    LauncherOptions options;
    // The authorities of --submit-ca as the start read and checked them: a submission trusts these
    // bytes and never reads the file again (empty: the system's authorities).
    std::string submitAuthorities;
    std::int32_t language = 1;
    LauncherSettings settings;
    std::filesystem::path settingsPath;  // empty: nothing is read or written
    bool settingsWritable = true;        // false when the file exists but could not be read
    bool settingsNotSaved = false;       // the save at closing failed: the program ends with 1
    std::int32_t page = kWelcomePage;

    procedure::SystemInfo system;
    procedure::RealtimeState realtime;  // of the chosen device
    std::vector<procedure::AudioDevice> devices;
    std::vector<DriveEntry> drives;
    bool simulationEntryShown = false;
    bool simulationMode = false;

    std::unique_ptr<procedure::RunExecutor> executor;  // of the last started test
    procedure::TestPlan plan = initialPlan();
    // The report --auto-save asked for, kept ready for an ending at once; the test's thread offers
    // it, so it outlives the test (made before it).
    ReadyReport readyReport;
    TestRun test;
    bool testRunning = false;
    bool testCancelled = false;
    // The test started last has ended and its record and report are complete (run_ending.h).
    bool testEnded = false;
    // The report --auto-save asked for: its save was tried, and it succeeded.
    bool askedReportTried = false;
    bool askedReportSaved = false;
    TestRecord record;
    std::string reportText;
    std::string resultStatus;
    std::int32_t screenshotCounter = 0;

    SubmitRun submission;
    bool submitting = false;       // a submission is under way: Submit does nothing meanwhile
    bool submitSucceeded = false;  // the last reply accepted the data
    // An unattended save or submission failed: the program ends with exit code 1.
    bool automationFailed = false;
    // Another program destroyed the window, or the display's connection went: nothing of the
    // window was stored (runExitCode says what that makes of the exit code).
    bool windowDestroyed = false;
    bool displayLost = false;

    // The simulated test its pages describe, in simulation mode.
    std::optional<SimulatedRun> simulatedRun() const {
        if (!simulationMode) return std::nullopt;
        return SimulatedRun{options.simSeconds, options.realDisk, options.realDiskGb};
    }

    // The limits every plan and test of this run uses: --quick's short ones for tests, else the
    // ordinary ones.
    procedure::RunLimits runLimits() const {
        return options.quick ? procedure::quickRunLimits() : procedure::standardRunLimits();
    }

    static procedure::TestPlan initialPlan() {
        procedure::TestPlan plan;
        plan.frames = procedure::kDefaultBlockFrames;
        plan.doubledFrames = 2 * procedure::kDefaultBlockFrames;
        plan.poolSlots = 4096;
        plan.stageSeconds = 20.0;
        return plan;
    }
};

}  // namespace sonnarius::app
