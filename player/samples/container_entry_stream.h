#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "common/container_format.h"
#include "player/samples/recording.h"
#include "player/samples/sample_reader.h"

namespace sonnarius::samples {

class ContainerFile;
class ChunkRegionFactory;
struct StreamPinRules;

// The streamed loader of a coded container entry: only its tables in memory, the payload in a
// chunk region of the installed SampleReading's region factory, with the head, the release start
// and the loop ranges loaded and pinned. A raw entry is loaded whole. Without a region factory
// this returns null and callers load the whole entry instead. Throws std::runtime_error naming
// the entry: "container read failed: ", "short SNPCM02 entry: ", "unknown SNPCM02 entry
// version: ", "truncated SNPCM02 entry: ", "SNPCM02 entry of 4 GiB or more: ", "corrupt SNPCM02
// entry tables: ", "cannot reserve stream range: ".
std::unique_ptr<SampleReader> openContainerEntryStream(const ContainerFile& file, const ContainerEntry& entry,
                                                       const SampleKey& key, bool isMain,
                                                       const std::vector<SampleLoop>& loops, std::uint32_t cueFrame,
                                                       std::int64_t sampleRate);

// The same with an explicit factory (tests, and the owner-less form of the above).
std::unique_ptr<SampleReader> openContainerEntryStream(ChunkRegionFactory& regions, const ContainerFile& file,
                                                       const ContainerEntry& entry, const SampleKey& key, bool isMain,
                                                       const std::vector<SampleLoop>& loops, std::uint32_t cueFrame,
                                                       std::int64_t sampleRate);

// A frame range [first, end) that a streamed entry keeps loaded.
struct PinnedFrames {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};
// The frame ranges an entry of `frames` frames pins under `rules`; loopEnd receives the frame
// range [m, g) after the largest loop end whose last chunk bounds read-ahead (empty when none).
std::vector<PinnedFrames> streamPinRanges(const StreamPinRules& rules, std::uint64_t frames, bool isMain,
                                          const std::vector<SampleLoop>& loops, std::uint32_t cueFrame,
                                          std::int64_t sampleRate, PinnedFrames& loopEnd);

}  // namespace sonnarius::samples
