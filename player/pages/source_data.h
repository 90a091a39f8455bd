#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "player/samples/recording.h"

// Where a Source gets audio that is not a plain WAV file (WAX files and container entries), and
// the slots through which the startup cache describes, restores and fills Sources. The upper
// layers implement the interfaces; the program's entry wires them into the PageCache.
namespace sonnarius::samples {
class SampleReader;
struct RiffWords;
}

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
    // The sample reader behind the bytes, when there is one: snc2 Sources decode its blocks.
    virtual samples::SampleReader* sampleReader() { return nullptr; }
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

// The audio of recordings that are not plain WAV files.
class SourceDataProvider {
public:
    virtual ~SourceDataProvider() = default;
    // Container entry for a path (nullopt: not in the container). Throws with the container's
    // messages on bad metadata; the entry's header is read by the rules and in the words of the
    // reader that asks (`words`: a pipe's streamed reader, a noise's). keepEntryResident decides
    // between whole and chunk-streamed.
    virtual std::optional<ContainerSourceData> containerEntry(const std::filesystem::path& path, bool isMain,
                                                              bool keepEntryResident,
                                                              const samples::RiffWords& words) = 0;
    // A reader of a WAX file (needs the process's sample key).
    virtual std::unique_ptr<SourceDataReader> waxReader(const std::filesystem::path& path) = 0;
};

// The startup cache's view of a Source: each call is true when the cache did the work.
class StartupCacheSlots {
public:
    virtual ~StartupCacheSlots() = default;
    // Fills the header (Source::describe) so the RIFF parse is skipped.
    virtual bool describe(Source& source) = 0;
    // Installs a reader (Source::setReader) without opening the file.
    virtual bool restore(Source& source) = 0;
    // Installs one page.
    virtual bool page(Source& source, std::uint64_t page) = 0;
};

// What the PageCache's Sources are wired to (null: none) and the WAX switches read while they load.
struct SourceHooks {
    std::atomic<SourceDataProvider*> dataProvider{nullptr};
    std::atomic<StartupCacheSlots*> startupCache{nullptr};
    std::atomic<bool> sampleFormatWax{false};
    std::atomic<bool> waxHeader{true};
    std::atomic<bool> waxReaderOn{true};
};

// The installed PageCache's hooks.
SourceHooks& sourceHooks();

}  // namespace sonnarius::snstream
