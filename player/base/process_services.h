#pragma once
#include <vector>

#include "player/base/core_order.h"
#include "player/base/process_memory_figures.h"
#include "player/base/start_log_file.h"
#include "player/base/user_reporter.h"

// The foundation's process-wide state: the start-up log, the memory figures, the order audio
// threads pin themselves in and what foundation code tells the user through. The program's entry
// makes one after the platform's owner, installs it (sonnarius::Installed) and stops every thread
// that logs, samples or reports before it goes away.
namespace sonnarius::base {

class ProcessServices {
public:
    // `reporter`: the main window's; null sends the texts to the debugger output. `startLog`: the
    // start log's file (empty: its lines stay in memory, StartLog).
    explicit ProcessServices(UserReporter* reporter = nullptr, std::filesystem::path startLog = kStartLogFileName);
    ProcessServices(const ProcessServices&) = delete;
    ProcessServices& operator=(const ProcessServices&) = delete;

    StartLog log;  // "SonnariusStart_v140.log" in the current folder, unless the entry says otherwise
    ProcessMemoryFigures memoryFigures;
    const std::vector<CpuList> coreOrder;  // this machine's core order, read once at construction

    UserReporter& reporter() { return reporter_ != nullptr ? *reporter_ : debugOutputReporter_; }

private:
    DebugOutputReporter debugOutputReporter_;
    UserReporter* reporter_;
};

}  // namespace sonnarius::base
