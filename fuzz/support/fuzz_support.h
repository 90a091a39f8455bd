#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/common/container_writer.h"

// What the harnesses share: the sample key every seed is made with, a scratch file for readers
// that open a path, and the re-sealing that makes a mutated file authentic again, so that
// mutations reach the parsers behind the digests, tags and authentication codes.
namespace sonnarius::fuzz {

// The key the seeds are sealed with and the harnesses re-seal with.
const fixtures::SampleKey& fuzzKey();

// One file per process under the temporary folder, rewritten in place (same inode) per input and
// removed at exit.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& suffix);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::filesystem::path& write(const std::uint8_t* bytes, std::size_t size);
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// WAX v2: the metadata digest in pWAX and every present block's GCM tag are recomputed, the data
// chunk's bytes being taken as the plain audio (they are replaced by their encryption).
void resealWax(std::vector<std::uint8_t>& file, const fixtures::SampleKey& key);

// SNORG01: in each footer slot with the slot magic, the directory's entry digests (for entries
// inside the file), the directory digest, its authentication code and the slot's CRC-32.
void resealContainer(std::vector<std::uint8_t>& file, const fixtures::SampleKey& key);

// SHA-256 of any length (the platform's takes 32-bit lengths).
void sha256Bytes(const std::uint8_t* bytes, std::size_t size, std::uint8_t out[32]);

// With SONNARIUS_FUZZ_TRACE set, what a harness reached or was refused with goes to standard
// error: to check by hand that the seeds get past the checks (`harness -runs=0 SEEDS`).
void trace(const std::string& what);

// Reads up to `limit` bytes of a little-endian number from the front of the input and consumes them.
std::uint64_t takeNumber(const std::uint8_t*& data, std::size_t& size, std::size_t bytes);

}  // namespace sonnarius::fuzz
