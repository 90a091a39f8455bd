#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "launcher/pack/room_watch.h"

// Room on the drive under test before a large write: the test data, a test file, the player. The
// plan decides what fits before a test starts; another program may fill the drive meanwhile, so
// each large write asks again right before it begins and is not begun when it would leave less
// than the test's reserve free, and the large writes ask again while they write. File system
// only; any thread.
namespace sonnarius::procedure {

// Free bytes for this user on the file system that holds `path`; empty when the system cannot
// tell.
std::optional<std::uint64_t> freeBytesAt(const std::filesystem::path& path);

// How the free space is asked: the system's, or a test's stand-in.
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// Why writing `bytes` more into `folder` would not leave `reserveBytes` free on its drive, naming
// the folder, what the write is, the free space and the need in GiB with one decimal ("not enough
// free space on /data for the test data: 2.8 GiB free, 12.8 GiB needed (10.8 GiB and a reserve of
// 2.0 GiB)"); empty when it fits, and when the free space cannot be asked (the write then meets
// what the drive says itself).
std::string roomProblem(const std::filesystem::path& folder, std::uint64_t bytes, std::uint64_t reserveBytes,
                        const std::string& what, const FreeSpaceProbe& probe = freeBytesAt);

// The watch of a write of `bytes` into `folder` while it writes (pack::RoomWatch): asked with the
// bytes written so far, roomProblem for the rest of it ("not enough free space on /data for the rest
// of the test data: …"), so that a write another program's writes leave without room stops at the
// test's reserve rather than fill the drive; empty while the rest fits.
pack::RoomWatch watchRoom(const std::filesystem::path& folder, std::uint64_t bytes, std::uint64_t reserveBytes,
                          const std::string& what, const FreeSpaceProbe& probe = freeBytesAt);

// GiB as bytes, rounded down; 0 for what is not a positive finite number.
std::uint64_t gibBytes(double gib);

}  // namespace sonnarius::procedure
