#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "common/container_format.h"
#include "player/samples/recording.h"
#include "player/samples/sample_reader.h"

namespace sonnarius::samples {

class ContainerFile;

// The streamed loader of a coded container entry: only its tables in memory, the payload fetched
// in chunks by the chunk I/O service. That service is not part of the player yet, so this returns
// null ("not present") and callers load the whole entry instead.
std::unique_ptr<SampleReader> openContainerEntryStream(const ContainerFile& file, const ContainerEntry& entry,
                                                       const SampleKey& key, bool isMain,
                                                       const std::vector<SampleLoop>& loops, std::uint32_t cueFrame,
                                                       std::int64_t sampleRate);

}  // namespace sonnarius::samples
