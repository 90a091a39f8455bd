#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/container_format.h"
#include "tools/writers/container_writer.h"

// Turns plain WAV recordings into the other forms a Source reads: container sample entries
// (raw or coded) and the metadata that goes with them.
namespace sonnarius::writers {

// A WAV file's bytes as a container entry carries them: the bytes around the first "data" body
// (frames = audio bytes / 6, stereo PCM24) and the audio itself.
struct SplitWav {
    SampleMetadata metadata;
    std::vector<std::uint8_t> pcm;
};
SplitWav splitWav(const std::vector<std::uint8_t>& wav);

// A coded sample entry of `pcm` (as the launcher writes it) with the WAV metadata around it, ready
// for ContainerWriter::entry.
ContainerEntrySpec codedSampleEntry(const std::string& name, const std::vector<std::uint8_t>& pcm,
                                    const SampleMetadata& metadata, const std::array<std::uint8_t, 32>& key,
                                    std::uint8_t nonceSeed = 7);

// Writes a container holding every ".wav" file under `root` as a sample entry named by its path
// relative to `root`; returns the number of entries.
std::size_t packSampleFolder(const std::filesystem::path& root, const std::array<std::uint8_t, 32>& key,
                             const std::filesystem::path& containerFile, bool coded);

// The same with every entry's nonce from `nextNonce` (random for a container meant for use) and
// `packed` told after each entry with its relative name.
using NonceSource = std::function<std::array<std::uint8_t, 12>()>;
std::size_t packSampleFolder(const std::filesystem::path& root, const std::array<std::uint8_t, 32>& key,
                             const std::filesystem::path& containerFile, bool coded, const NonceSource& nextNonce,
                             const std::function<void(const std::string&)>& packed = {});

}  // namespace sonnarius::writers
