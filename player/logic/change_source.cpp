/*
 * Keeps the tag in a thread-local byte, so a thread starts at 0 and sees only its own.
 */
#include "player/logic/change_source.h"

namespace sonnarius::logic {
namespace {
thread_local std::uint8_t tCurrentTag = 0;
}

std::uint8_t currentChangeSource() noexcept { return tCurrentTag; }

void setChangeSource(std::uint8_t tag) noexcept { tCurrentTag = tag; }

}  // namespace sonnarius::logic
