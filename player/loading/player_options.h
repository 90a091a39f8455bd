#pragma once
#include <string>
#include <string_view>

#include "player/loading/load_config.h"
#include "player/pages/stream_options.h"
#include "player/samples/container_registry.h"
#include "player/samples/sample_read_options.h"

// The loading, streaming and sample-reading options of the player's command line. Each record
// belongs to the part that reads it; the entry hands every argument to all of their tables once.
namespace sonnarius::loading {

struct PlayerOptionRecords {
    snstream::StreamSettings& stream;     // page-stream service
    snstream::LoadOptionFlags& load;      // loading mode and chunk streaming
    LoadConfig& config;                   // ramreserve=
    samples::SampleReadOptions& samples;  // sample readers and container reads
};

// The process records the entry fills.
PlayerOptionRecords playerOptionRecords();

// Applies one argument to every record whose table knows it (residentwax=1, for one, reaches
// both the loading decision and the readers); true when any did. A value not taken as written is
// said in `warnings` (when not null).
bool applyPlayerOption(std::string_view arg, const PlayerOptionRecords& records,
                       std::vector<std::string>* warnings = nullptr);

// What the entry does with the options once the container is mounted: the resident WAX/CTR forms
// alone keep plain samples re-encrypted, and streamdirect=1 opens the unbuffered handle. Returns
// the warning to show when that handle could not be opened (the start goes on), else empty.
std::string applyContainerStartOptions(const snstream::LoadOptionFlags& load, samples::SampleReadOptions& options,
                                       samples::ContainerRegistry& registry);

}  // namespace sonnarius::loading
