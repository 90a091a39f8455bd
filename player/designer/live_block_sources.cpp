/*
 * Turns the next property write waiting at the server into a logic command, leaving `out`
 * untouched when there is none.
 */
#include "player/designer/live_block_sources.h"

#include <cstring>
#include <string_view>

#include "common/realtime.h"

namespace sonnarius::live {

bool LiveBlockSources::popLiveCommand(logic::LivePropertyCommand& out) {
    SONNARIUS_REALTIME_FUNCTION();
    if (!server_.popPropertySet(current_)) return false;
    // The length stops at the array's end, even if the record holds no NUL.
    out.path = std::string_view(current_.path.data(), ::strnlen(current_.path.data(), current_.path.size()));
    out.analog = current_.analog != 0;
    out.value = current_.value;
    return true;
}

}  // namespace sonnarius::live
