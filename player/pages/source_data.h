#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "player/samples/recording.h"

// Where a Source gets audio that is not a plain WAV file (WAX files and container entries), and
// the slots through which the startup cache describes, restores and fills Sources.
namespace sonnarius::snstream {

class Source;

using SourceLoop = samples::SampleLoop;

// Plain PCM24 bytes of one recording, whatever its form on disk or in memory.
class SourceDataReader {
public:
    virtual ~SourceDataReader() = default;
    virtual std::uint64_t dataOffset() const = 0;
    virtual std::uint64_t dataSize() const = 0;
    // Reads len bytes at `offset` within the audio data; throws on failure.
    virtual void readRange(std::uint64_t offset, std::uint64_t len, std::uint8_t* out) = 0;
    // The audio is held counter-mode encrypted in memory: a page read needs no disk.
    virtual bool holdsCtrInMemory() const { return false; }
};

// A container entry found for a path: its WAV header fields and its reader.
struct ContainerSourceData {
    std::uint32_t formatTag = 0, channels = 0, rate = 0, bits = 0;
    double pitch = 0;
    std::vector<SourceLoop> loops;
    std::uint32_t cue = 0;
    std::uint64_t dataSize = 0;
    std::unique_ptr<SourceDataReader> reader;
    std::vector<std::uint8_t> header, trailer;  // the WAV file's bytes around its audio
};

struct SourceHooks {
    // Container entry for a path (nullopt: not in the container). Throws with the container's
    // messages on bad metadata. keepEntryResident decides between whole and chunk-streamed.
    std::function<std::optional<ContainerSourceData>(const std::filesystem::path&, bool isMain, bool keepEntryResident)>
        container;
    // A reader of a WAX file (needs the process's sample key).
    std::function<std::unique_ptr<SourceDataReader>(const std::filesystem::path&)> waxReader;
    // Startup-cache slots: describe fills the header, restore installs a reader, page installs one page.
    std::function<bool(Source&)> describe;
    std::function<bool(Source&)> restore;
    std::function<bool(Source&, std::uint64_t page)> page;
    std::atomic<bool> sampleFormatWax{false};
    std::atomic<bool> waxHeader{true};
    std::atomic<bool> waxReaderOn{true};
};

SourceHooks& sourceHooks();

}  // namespace sonnarius::snstream
