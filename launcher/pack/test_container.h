#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/container_format.h"
#include "launcher/pack/container_plan.h"
#include "launcher/pack/data_pack.h"
#include "launcher/pack/room_watch.h"

// The test container: an SNORG01 sample container built from a pack group under a fresh random
// content key, one directory entry per sample record, the SNQLT001 quality table, and the
// synthesised, encrypted entries behind them. The file becomes valid only with its last write
// (the header with footer slot B) and takes its name only then; a failed or cancelled build
// deletes it.
namespace sonnarius::pack {

inline constexpr char kTestContainerName[] = "SonnariusPerfTest.snorg";
inline constexpr char kQualityEntryName[] = "startup/quality";
inline constexpr std::size_t kWriteBufferBytes = 8 * 1024 * 1024;

struct ContainerBuildResult {
    bool ok = false;
    std::string error;
    std::uint64_t totalBytes = 0;
    std::uint64_t directoryEntries = 0;  // sample records plus the quality entry
    std::uint64_t entries = 0;           // distinct entries written (set after the assignment)
    std::uint64_t qualityValues = 0;
    double seconds = 0;
    // The build's key, set at the start. It belongs to whoever starts the player with it: never
    // log it or store it in the clear.
    std::array<std::uint8_t, 32> contentKey{};
    // False when the file system refused direct I/O and the entries went through the page cache
    // (written through to the disk all the same).
    bool directIo = false;
};

// Fills `length` bytes; false when the generator fails.
using RandomSource = std::function<bool(std::uint8_t* out, std::size_t length)>;
// Fraction of the build done, 0..1.
using BuildProgress = std::function<void(double fraction)>;

// The 32-byte key the directory is authenticated with: HMAC-SHA256 under the content key over
// "Vizorivuve-VAULT-register".
std::array<std::uint8_t, 32> directoryKeyOf(const std::array<std::uint8_t, 32>& contentKey);

// Called on the launcher's test thread, which does all file I/O, checks `cancel` and asks `room`
// before each batch and calls `progress`; `threads` workers (at least 1) synthesise batches of 4 x
// threads entries. Errors: "invalid metadata in data pack: <name>", "sample of 4 GiB or more in data
// pack: <name>" (no file made), "cannot create the test file <path>: <system error>", "cannot write
// the test file <path>: <system error>" (a full disk: "system error 28 (No space left on device)"),
// "the test file <path> was not finished: <the room's reason>; what was written is removed",
// "cancelled", "cannot synthesise entry <i>: <why>", "the random generator failed", and the output
// layer's refusal of a path that is one of the run's inputs ("cannot write <path>: it is ...").
// The file grows under a temporary name of its own beside `path` and takes its place once whole:
// an earlier file there stays as it was until then, and a build that fails, is stopped, is
// cancelled or is killed leaves it so (a killed build's temporary file goes with the next build's
// start). `random` is the system's generator unless a test gives its own.
ContainerBuildResult writeContainer(const DataPack& pack, int group, const ContainerPlan& plan,
                                    const std::filesystem::path& path, unsigned threads,
                                    const std::atomic<bool>& cancel, const BuildProgress& progress,
                                    const RoomWatch& room, const RandomSource& random = {});

}  // namespace sonnarius::pack
