#include "player/loading/resident_memory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>

#include "platform/address_space.h"
#include "platform/memory_query.h"
#include "player/base/memory_ran_out.h"
#include "player/loading/load_config.h"
#include "player/loading/mounted_plan_container.h"
#include "player/loading/recording_header.h"
#include "player/pages/initial_pages.h"
#include "player/pages/page_pool.h"
#include "player/pages/stream_options.h"
#include "player/organ/organ_sample_path.h"
#include "player/samples/container_registry.h"

namespace sonnarius::loading {

namespace {

// Whether the loader keeps a layer of this name in memory, and loads it at all.
bool keptResident(SampleLayerKind kind, const StreamingChoice& choice) {
    switch (kind) {
        case SampleLayerKind::Main:
        case SampleLayerKind::Tremulant: return !choice.streamMain;
        case SampleLayerKind::R0:
        case SampleLayerKind::R1:
        case SampleLayerKind::R2:
        case SampleLayerKind::TremulantRelease: return !choice.streamRelease;
        case SampleLayerKind::Other: return false;
    }
    return false;
}

// One recording's float frames in memory, by its file: a plain or WAX file on the drive (24-bit
// frames, 6 bytes a stereo frame, become 8), else the mounted container's entry; 0 for neither.
// And the page buffers a streamed release keeps once its pipe is loaded and analysed.
class RecordingSizes {
public:
    std::uint64_t residentBytes(const std::filesystem::path& file) {
        const auto known = sizes_.find(file);
        if (known != sizes_.end()) return known->second;
        return sizes_[file] = measure(file);
    }

    // An R1 keeps every page the cache reads as it opens it (it plays from its cue at once); an
    // R2 its cue page; an R0 and a tremulant release give theirs up once their pipe's releases
    // are analysed, so that only one pipe's are held at a time. A recording whose header cannot
    // be read counts nothing (the loader names it).
    std::uint64_t streamedReleaseBytes(const std::filesystem::path& file, SampleLayerKind kind) {
        if (kind != SampleLayerKind::R1 && kind != SampleLayerKind::R2) return 0;
        const auto known = pages_.find(file);
        if (known != pages_.end()) return known->second;
        std::uint64_t bytes = 0;
        if (const auto header = readRecordingHeader(file)) {
            const std::uint64_t frameBytes = std::uint64_t{header->channels} * (header->bitsPerSample / 8);
            snstream::RecordingPages recording;
            recording.r1 = kind == SampleLayerKind::R1;
            recording.frames = frameBytes == 0 ? 0 : header->dataSize / frameBytes;
            recording.cue = header->cueFrame;
            recording.rate = header->sampleRate;
            const std::vector<std::uint64_t> pages = snstream::initialPages(recording);
            // The cue page comes first (an R2 keeps it alone).
            for (std::size_t i = 0; i < pages.size() && (kind == SampleLayerKind::R1 || i == 0); ++i)
                bytes += snstream::pageMemoryBytes(recording.frames, pages[i], header->channels, pcm24_);
        }
        return pages_[file] = bytes;
    }

private:
    std::uint64_t measure(const std::filesystem::path& file) {
        struct stat info {};
        std::filesystem::path wax = file;
        wax.replace_extension(".wax");
        for (const std::filesystem::path& candidate : {file, wax})
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode))
                return static_cast<std::uint64_t>(info.st_size) / 3 * 4;
        if (!samples::containerRegistry().mounted.load(std::memory_order_acquire)) return 0;
        if (!container_) container_.emplace(samples::containerRegistry());
        const auto index = container_->findSampleEntry(file);
        if (!index) return 0;
        const PlanEntry entry = container_->describe(*index);
        return entry.frames * std::max<std::uint32_t>(entry.channels, 2) * sizeof(float);
    }

    std::map<std::filesystem::path, std::uint64_t> sizes_;
    std::map<std::filesystem::path, std::uint64_t> pages_;
    std::optional<MountedPlanContainer> container_;
    const bool pcm24_ = snstream::streamSettings().cacheFormatPcm24;
};

std::string sizeText(std::uint64_t bytes) {
    if (bytes < (std::uint64_t{1} << 30)) return base::memorySizeText(bytes);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / static_cast<double>(1ull << 30));
    return text;
}

}  // namespace

std::uint64_t residentSampleBytes(const organ::Organ& organ, const std::filesystem::path& sampleRoot,
                                  const ResidentLoad& load) {
    if (load.choice.streamMain && load.choice.streamRelease) return 0;
    RecordingSizes sizes;
    std::uint64_t bytes = 0;
    const std::size_t perspectives = std::min({load.perspectives, organ.perspectives.size(), organ::kMaxPerspectives});
    for (const auto& [id, rank] : organ.ranks) {
        if (load.loadsRank && !load.loadsRank(id)) continue;
        for (const auto& [note, pipe] : rank.pipes) {
            for (const auto& [layer, files] : pipe.layers) {
                const SampleLayerKind kind = sampleLayerKind(layer);
                if (!load.tremulants && (kind == SampleLayerKind::Tremulant || kind == SampleLayerKind::TremulantRelease))
                    continue;
                const bool resident = keptResident(kind, load.choice);
                const bool streamedRelease = !resident && load.choice.streamRelease &&
                                             (kind == SampleLayerKind::R1 || kind == SampleLayerKind::R2);
                if (!resident && !streamedRelease) continue;
                for (std::size_t p = 0; p < perspectives; ++p) {
                    const std::string& perspective = organ.perspectives[p].id;
                    if (files.find(perspective) == files.end()) continue;
                    try {
                        if (const auto path = organ::resolveOrganSamplePath(sampleRoot, rank, note, perspective, layer))
                            bytes += resident ? sizes.residentBytes(*path) : sizes.streamedReleaseBytes(*path, kind);
                    } catch (const std::runtime_error&) {
                        // A reference the loader refuses is its to name.
                    }
                }
            }
        }
    }
    return bytes;
}

std::string residentLoadRefusal(std::uint64_t needed, const platform::MemoryStatus& memory, const std::string& what) {
    const platform::AddressSpace space = platform::readAddressSpace();
    std::optional<std::uint64_t> room;
    std::string roomWords;
    if (memory.ok) {
        room = memory.available;
        roomWords = platform::availableMemoryText(memory, sizeText(memory.available));
    }
    if (space.limitBytes) {
        const std::uint64_t left = *space.limitBytes > space.mappedBytes ? *space.limitBytes - space.mappedBytes : 0;
        if (!room || left < *room) {
            room = left;
            roomWords = "this process may map " + sizeText(left) + " more (ulimit -v " +
                        std::to_string(*space.limitBytes / 1024) + ")";
        }
    }
    // Without a figure of the machine's the load goes ahead, as it did before one was asked.
    if (!room || needed + kResidentLoadHeadroomBytes <= *room) return {};
    return what + " need about " + sizeText(needed) + " of memory, and " + roomWords + ", of which " +
           sizeText(kResidentLoadHeadroomBytes) + " stay for the rest of the run; nothing was loaded";
}

void refuseResidentLoadBeyondMemory(const organ::Organ& organ, const std::filesystem::path& sampleRoot,
                                    const ResidentLoad& load, const std::string& what) {
    const std::uint64_t needed = residentSampleBytes(organ, sampleRoot, load);
    if (needed == 0) return;
    if (const std::string refusal = residentLoadRefusal(needed, platform::queryMemoryStatus(), what); !refusal.empty())
        throw std::runtime_error(refusal);
}

}  // namespace sonnarius::loading
