#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/memory_status.h"
#include "player/loading/rank_loading.h"
#include "player/organ/organ.h"

// What loading an organ's recordings into memory will take, known before the first one loads, and
// the refusal of a load that the machine cannot hold: a render, load-organ --mode allram or the
// player's allram keep every recording as float frames, and an organ larger than the memory
// would otherwise grow until the kernel's out-of-memory killer ends a process of its choosing.
// Main thread, before loading.
namespace sonnarius::loading {

// Which recordings a load keeps in memory.
struct ResidentLoad {
    StreamingChoice choice;  // the mains (and tremulant mains) resident unless streamed, the releases alike
    std::size_t perspectives = organ::kMaxPerspectives;  // how many of the organ's perspectives it loads
    std::function<bool(std::int32_t rankId)> loadsRank;  // the ranks it loads (empty: every rank)
    bool tremulants = true;  // the tremulant pairs (Tr, RTr, Tr2, RTr2) load too
};

// The memory besides the recordings that a load and what follows it (the engine, the analysis)
// is given room for.
inline constexpr std::uint64_t kResidentLoadHeadroomBytes = std::uint64_t{512} << 20;

// The bytes the recordings `load` keeps in memory take there: every layer file the loader takes
// (Main, R0..R2, the tremulant pairs) found as it finds them under `sampleRoot`, counted as often
// as the organ names it (each rank holds its own copy), a 24-bit WAV or WAX file's audio as float
// frames (4/3 of its size), a container entry's frames. Files that are missing count nothing (the
// loader names them). 0 when everything streams.
std::uint64_t residentSampleBytes(const organ::Organ& organ, const std::filesystem::path& sampleRoot,
                                  const ResidentLoad& load);

// The refusal of a load needing `needed` bytes with `memory` left (the machine's MemAvailable, or
// the cgroup's limit when lower) and, under `ulimit -v`, the address space left: empty when it
// fits with kResidentLoadHeadroomBytes to spare, else "<what> need about 34.2 GiB of memory, and
// this machine has 17.1 GiB available (MemAvailable, or its cgroup's limit when lower), of which
// 512 MiB stay for the rest of the run; nothing was loaded" (under a tighter `ulimit -v`: "this
// process may map 3.0 GiB more (ulimit -v 4194304)").
std::string residentLoadRefusal(std::uint64_t needed, const platform::MemoryStatus& memory, const std::string& what);

// Both for this machine now: throws std::runtime_error with the refusal before anything loads.
// `what` names the load ("the recordings of organ.json kept in memory (allram)").
void refuseResidentLoadBeyondMemory(const organ::Organ& organ, const std::filesystem::path& sampleRoot,
                                    const ResidentLoad& load, const std::string& what);

}  // namespace sonnarius::loading
