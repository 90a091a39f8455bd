#pragma once
#include <cstdint>

namespace sonnarius::snstream {

// Life of one page. Changed only by compare-and-swap or under the Source's mutex.
enum class PageState : std::uint8_t { Absent = 0, Requested = 1, Resident = 2, Evicting = 3, Queued = 4 };

}  // namespace sonnarius::snstream
