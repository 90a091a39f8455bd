#pragma once
#include <string>

// The sample I/O and decode statistics line of the measurement runs' profile report. The report's
// writer sits above the sample layers and must not depend on them: they implement this interface,
// and the program's entry installs it (Installed<IoStatisticsHook>) for its lifetime.
namespace sonnarius::base {

class IoStatisticsHook {
public:
    virtual ~IoStatisticsHook() = default;
    // Appends the statistics line (ending in a line feed) to `text`.
    virtual void appendIoStatistics(std::string& text) const = 0;
};

// The installed hook's line appended to `text`; nothing when no hook is installed.
void appendIoStatistics(std::string& text);

}  // namespace sonnarius::base
