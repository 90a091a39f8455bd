#pragma once
#include <string>
#include <string_view>

#include "launcher/procedure/records.h"

// How often a progress log (a terminal, or standard error kept in a file) is told of the
// procedure's progress. The procedure reports whenever something moves (a wait for the drive every
// second); a log of one line each time is unreadable. A line about something new (another test or
// run, the idle baseline, another holder of the drive, a failed run) goes out at once; one that only counts on goes out no
// sooner than its interval after the last: a wait for the drive once a minute, as its text counts
// minutes, a test's share (the disk tests report theirs many times a second) every ten seconds.
// Pure: any thread, one object per log.
namespace sonnarius::procedure {

inline constexpr double kProgressRepeatSeconds = 10.0;
inline constexpr double kDriveWaitRepeatSeconds = 60.0;

class ProgressPace {
public:
    // Whether `progress`, whose line begins with `head` (what it is about, before its figures),
    // gets a line at `nowSeconds` (any steady clock); noted as said when it does.
    bool due(const EngineProgress& progress, std::string_view head, double nowSeconds);

private:
    std::string lastTopic_;
    double lastSeconds_ = 0.0;
    bool said_ = false;
};

}  // namespace sonnarius::procedure
