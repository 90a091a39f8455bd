#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/container_format.h"
#include "tests/support/common/container_writer.h"

// Turns plain WAV recordings into the other forms a Source reads: container sample entries
// (raw or coded) and the metadata that goes with them.
namespace sonnarius::fixtures {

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

}  // namespace sonnarius::fixtures
