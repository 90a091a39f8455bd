#pragma once
#include <atomic>
#include <cstdint>

// Counters of the snc2 forms, held by the installed SampleReading (printed by the I/O statistics
// report).
namespace sonnarius::samples {

struct Snc2RamStats {
    std::atomic<std::uint64_t> plainBytes{0};   // audio bytes that RAM compression coded
    std::atomic<std::uint64_t> packedBytes{0};  // their coded size (payload and tables)
    std::atomic<std::uint64_t> codedSamples{0};
    std::atomic<std::uint64_t> conversionMicros{0};
    std::atomic<std::uint64_t> directDecodeCalls{0};  // range reads of coded readers (page loads)
    std::atomic<std::uint64_t> directDecodeBytes{0};
    std::atomic<std::uint64_t> directDecodeMicros{0};
    // 256-frame blocks decoded into a Source's decoded block cache (voices reading coded layers
    // without pages).
    std::atomic<std::uint64_t> decodedBlocks{0};
    // snc2verify=: samples of decoded blocks compared with the plain audio a reader kept, and
    // the blocks in which any sample differed.
    std::atomic<std::uint64_t> verifiedSamples{0};
    std::atomic<std::uint64_t> verifyMismatchBlocks{0};
};

Snc2RamStats& snc2RamStats();

}  // namespace sonnarius::samples
