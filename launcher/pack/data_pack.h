#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The launcher's data pack: an organ and a logic document, the sample records of an organ (names,
// release flags, stored sample metadata, quality and release-envelope values) and a few stereo
// waveforms from which every sample of the test container is synthesised. Two sample groups, A
// and B; B is used only when asked for and when it holds samples.
//
// The resource is an envelope: "SNPFLZMS", u64 body size, the SHA-256 of the body, then the body
// as one LZMS block (wimlib). The body is "SNPFPK01", u32 version 1..5, then its sections.
namespace sonnarius::pack {

inline constexpr float kPackNaN = std::numeric_limits<float>::quiet_NaN();  // bit pattern 7FC00000

struct PackSample {
    std::string name;  // at most 65535 bytes: the container entry's name
    std::uint8_t spare = 0;
    bool release = false;
    std::vector<std::uint8_t> metadata;  // a stored SampleMetadata record, carried unread
    float quality = kPackNaN;
    float releaseLength = kPackNaN;  // seconds
    float releaseDecay = kPackNaN;   // dB relative to full scale at the release's start
    std::array<float, 8> decayTimes{kPackNaN, kPackNaN, kPackNaN, kPackNaN,
                                    kPackNaN, kPackNaN, kPackNaN, kPackNaN};  // seconds to -30 ... -114 dB
};

// Signed 24-bit values in 32-bit slots, one per frame; both channels of equal length.
struct PackWave {
    std::vector<std::int32_t> left;
    std::vector<std::int32_t> right;
};

struct PackGroup {
    std::string organText;  // organ.json
    std::string logicText;  // logic.json
    std::vector<PackSample> samples;
};

inline constexpr int kMainWave = 0;
inline constexpr int kReleaseWave = 1;

// Made once, then only read (by any number of threads, without locking).
struct DataPack {
    std::array<PackGroup, 2> groups;
    std::array<std::array<PackWave, 2>, 2> waves;  // [group][kMainWave or kReleaseWave]

    // Group B's documents and samples for group 1 when B holds at least one sample, else A's.
    int effectiveGroup(int group) const { return group == 1 && !groups[1].samples.empty() ? 1 : 0; }
    const std::string& organJson(int group) const { return groups[effectiveGroup(group)].organText; }
    const std::string& logicJson(int group) const { return groups[effectiveGroup(group)].logicText; }
    const std::vector<PackSample>& samples(int group) const { return groups[effectiveGroup(group)].samples; }
};

inline constexpr std::uint32_t kLatestPackVersion = 5;
// What one pack may ask for. A body holds documents, waveforms and sample records of a test organ
// (about 11 MB; one organ of the player's own size fits many times): 256 MiB at most, and at most
// 1024 times its compressed bytes, since LZMS does not shrink such data by more (a body of zeros
// does, and asks for memory it does not need). A group holds at most 2^18 samples: each costs
// about 150 bytes in memory against its 8 bytes in the body, so the count, not the body, would
// decide what loading asks for.
inline constexpr std::uint64_t kMaxPackBodyBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kMaxPackCompression = 1024;
// The largest pack file read whole: a body at its largest that did not shrink, with room for the
// envelope around it.
inline constexpr std::uint64_t kMaxPackFileBytes = kMaxPackBodyBytes + (std::uint64_t{1} << 20);
inline constexpr std::uint32_t kMaxPackSamples = std::uint32_t{1} << 18;

// Any thread. Parses a decompressed body into `pack` (which should be fresh). False with one of
// "not a load test data pack", "unknown data pack version", "too many samples in data pack",
// "inconsistent quality values in data pack", "inconsistent release lengths in data pack",
// "inconsistent release decay in data pack", "truncated data pack". Every count and length is
// checked against the bytes that are there (a sample record takes at least 8) before anything is
// sized from it, so a damaged body never asks for more memory than its own length implies.
bool parseDataPackBody(std::span<const std::uint8_t> body, DataPack& pack, std::string& error);

// What a pack is called in messages when nothing else is said: the launcher's own.
inline constexpr const char* kEmbeddedPackName = "embedded test data";

// Any thread. The envelope checked, decompressed and parsed; `source` followed by " damaged"
// ("embedded test data damaged", "data pack pack.bin damaged") for a short envelope, a wrong
// magic, an announced size above kMaxPackBodyBytes or above kMaxPackCompression times the
// compressed bytes, a decompression that fails, or a body whose SHA-256 differs.
bool loadDataPack(std::span<const std::uint8_t> envelope, DataPack& pack, std::string& error,
                  const std::string& source = kEmbeddedPackName);

// The body of `pack` in the given version (1..5; sections of later versions are left out).
// Throws std::length_error for a name, text or waveform that the format cannot hold.
std::vector<std::uint8_t> serializeDataPackBody(const DataPack& pack, std::uint32_t version = kLatestPackVersion);
// The envelope of a body. `level` is wimlib's compression level (50 its default). Throws
// std::runtime_error when the body is larger than kMaxPackBodyBytes or the compressor fails.
std::vector<std::uint8_t> compressDataPackBody(std::span<const std::uint8_t> body, unsigned level = 50);

// Where the launcher finds its pack: nothing when the program carries none, else its bytes
// (which stay valid for the provider's lifetime; an empty span means unreadable).
using PackResource = std::function<std::optional<std::span<const std::uint8_t>>()>;

// The launcher's one data pack, made by its entry and handed to whoever needs it.
class DataPackStore {
public:
    // `source` names the pack in messages (a pack read from a file: "data pack <file>").
    explicit DataPackStore(PackResource resource, std::string source = kEmbeddedPackName)
        : resource_(std::move(resource)), source_(std::move(source)) {}

    // Main thread only. Loads the pack on the first successful call and keeps it; later calls
    // return true at once. A failed load keeps nothing (the next call tries again) and gives
    // "no embedded test data", "embedded test data unreadable" or loadDataPack's message, each
    // with the source's name.
    bool ensure(std::string& error);
    // Null until ensure succeeded.
    std::shared_ptr<const DataPack> pack() const { return pack_; }

private:
    PackResource resource_;
    std::string source_;
    std::shared_ptr<const DataPack> pack_;
};

}  // namespace sonnarius::pack
