/*
 * Looks the hook up on each call and keeps no pointer to it.
 */
#include "player/base/io_statistics_hook.h"

#include "common/installed.h"

namespace sonnarius::base {

void appendIoStatistics(std::string& text) {
    if (const IoStatisticsHook* hook = Installed<IoStatisticsHook>::find()) hook->appendIoStatistics(text);
}

}  // namespace sonnarius::base
