/*
 * Answers whether a write fits on a drive and words the reason when it does not. roomProblem sets
 * the probe's figure against the write plus its reserve, and watchRoom turns the same check into a
 * callback whose need shrinks as bytes are written.
 */
#include "launcher/procedure/disk_space.h"
#include "common/shown_name.h"

#include <cmath>

#include "common/number_text.h"
#include "platform/drive_space.h"

namespace sonnarius::procedure {

namespace {

// One decimal, rounded up for a need and down for what is free, so that the words never make a
// write look as if it fitted.
std::string gib(std::uint64_t bytes, bool up) {
    const double tenths = static_cast<double>(bytes) / 1073741824.0 * 10.0;
    // The 1e-6 absorbs bytes lost to rounding: 10.8 GiB cut to whole bytes lies just under 108
    // tenths and would otherwise show as 10.7 when rounded down.
    return formatFixed((up ? std::ceil(tenths - 1e-6) : std::floor(tenths + 1e-6)) / 10.0, 1);
}

}  // namespace

std::optional<std::uint64_t> freeBytesAt(const std::filesystem::path& path) {
    const platform::DriveSpace space = platform::driveSpaceAt(path);
    if (space.error != 0) return std::nullopt;
    return space.availableBytes;
}

std::string roomProblem(const std::filesystem::path& folder, std::uint64_t bytes, std::uint64_t reserveBytes,
                        const std::string& what, const FreeSpaceProbe& probe) {
    const std::optional<std::uint64_t> free = probe ? probe(folder) : freeBytesAt(folder);
    if (!free) return {};
    const std::uint64_t needed = bytes + reserveBytes;
    if (*free >= needed) return {};
    return "not enough free space on " + shownName(folder) + " for " + what + ": " + gib(*free, false) +
           " GiB free, " + gib(needed, true) + " GiB needed (" + gib(bytes, true) + " GiB and a reserve of " +
           gib(reserveBytes, true) + " GiB)";
}

pack::RoomWatch watchRoom(const std::filesystem::path& folder, std::uint64_t bytes, std::uint64_t reserveBytes,
                          const std::string& what, const FreeSpaceProbe& probe) {
    // Captured by copy, since the watch outlives the arguments it was made from.
    return [=](std::uint64_t written) {
        // Once more than the planned size is written the rest counts as 0 instead of wrapping
        // round; the reserve is still asked for.
        return roomProblem(folder, bytes > written ? bytes - written : 0, reserveBytes, "the rest of " + what, probe);
    };
}

std::uint64_t gibBytes(double gib) {
    // The negated comparison also catches NaN.
    if (!(gib > 0.0) || !std::isfinite(gib)) return 0;
    const double bytes = gib * 1073741824.0;
    // Casting a double beyond the 64-bit range is undefined, so sizes from 1.8e19, just below
    // 2^64, saturate.
    return bytes >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
}

}  // namespace sonnarius::procedure
