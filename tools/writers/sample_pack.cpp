/*
 * Packs the WAV files of a folder into one container. For each path, in sorted order,
 * packSampleFolder reads the bytes, splits them around the audio with splitWav, draws a nonce and
 * hands the result to a ContainerWriter, either coded through buildCodedEntry or as a raw sample.
 * Entries gather in the writer and the container is written once at the end, so a file that cannot
 * be read or split throws before that write.
 */
#include "tools/writers/sample_pack.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

#include "common/byte_order.h"
#include "common/shown_name.h"
#include "platform/regular_file.h"
#include "player/samples/riff_layout.h"
#include "tools/writers/coded_entry.h"

namespace sonnarius::writers {

namespace {

std::vector<std::uint8_t> readBytes(const std::filesystem::path& file) {
    std::string bytes;
    const platform::RegularFileRead result = platform::readRegularFile(file, samples::kMaxRiffFileBytes, bytes);
    if (result != platform::RegularFileRead::ok) {
        // Saved at once, because building the message below makes calls that may change errno.
        const int error = errno;
        throw std::runtime_error("cannot read " + shownName(file) + ": " +
                                 platform::readRefusalText(result, file, samples::kMaxRiffFileBytes, error));
    }
    return {bytes.begin(), bytes.end()};
}

}  // namespace

SplitWav splitWav(const std::vector<std::uint8_t>& wav) {
    // Chunks start after the 12 bytes of "RIFF", size and "WAVE". With a 16-byte "fmt " chunk
    // first, "data" begins at 36 and its body at 44, so the header kept is 44 bytes.
    std::size_t pos = 12;
    while (pos + 8 <= wav.size()) {
        const std::uint32_t size = loadLe32(wav.data() + pos + 4);
        const std::size_t body = pos + 8;
        if (std::equal(wav.begin() + static_cast<std::ptrdiff_t>(pos),
                       wav.begin() + static_cast<std::ptrdiff_t>(pos + 4), "data")) {
            if (body + size > wav.size()) break;
            SplitWav split;
            split.metadata.header.assign(wav.begin(), wav.begin() + static_cast<std::ptrdiff_t>(body));
            split.metadata.audioBytes = size;
            // Rounds down: 1000 audio bytes give 166 frames, while audioBytes keeps the full 1000.
            split.metadata.frames = size / 6;
            split.pcm.assign(wav.begin() + static_cast<std::ptrdiff_t>(body),
                             wav.begin() + static_cast<std::ptrdiff_t>(body + size));
            // Starts right after the declared size, so the pad byte of an odd data chunk lands
            // here, and header, pcm and trailer joined give back the input.
            split.metadata.trailer.assign(wav.begin() + static_cast<std::ptrdiff_t>(body + size), wav.end());
            return split;
        }
        // Bodies are padded to an even length that the size field does not count: a 5-byte chunk
        // at 12 puts the next one at 26.
        pos = body + size + (size & 1);
    }
    // Also reached when the data chunk claims more bytes than the input holds.
    throw std::runtime_error("no data chunk");
}

ContainerEntrySpec codedSampleEntry(const std::string& name, const std::vector<std::uint8_t>& pcm,
                                    const SampleMetadata& metadata, const std::array<std::uint8_t, 32>& key,
                                    std::uint8_t nonceSeed) {
    const BuiltEntry built = buildCodedEntry(name, pcm, key, nonceSeed);
    ContainerEntrySpec e;
    e.name = name;
    e.kind = built.entry.kind;
    e.flags = built.entry.flags;
    e.stored = built.stored;
    e.plainSize = built.entry.plainSize;
    e.nonce = built.entry.nonce;
    e.extra = serializeSampleMetadata(metadata);
    return e;
}

std::size_t packSampleFolder(const std::filesystem::path& root, const std::array<std::uint8_t, 32>& key,
                             const std::filesystem::path& containerFile, bool coded) {
    std::size_t count = 0;
    return packSampleFolder(root, key, containerFile, coded, [&count] {
        // Depends only on the entry's position, so repeated runs draw the same nonces: the first
        // is 5, 8, 11 up to 38, the second starts at 18.
        const std::uint8_t seed = static_cast<std::uint8_t>(count++ * 13 + 5);
        std::array<std::uint8_t, 12> nonce{};
        for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(seed + 3 * i);
        return nonce;
    });
}

std::size_t packSampleFolder(const std::filesystem::path& root, const std::array<std::uint8_t, 32>& key,
                             const std::filesystem::path& containerFile, bool coded, const NonceSource& nextNonce,
                             const std::function<void(const std::string&)>& packed) {
    ContainerWriter writer(key);
    std::size_t count = 0;
    // In name order, so the same folder packs the same way.
    std::vector<std::filesystem::path> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        // The comparison is case-sensitive, so a file ending in ".WAV" is left out.
        if (item.is_regular_file() && item.path().extension() == ".wav") files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
        const std::string name = file.lexically_relative(root).generic_string();
        const SplitWav split = splitWav(readBytes(file));
        // Drawn once per file and only after the file was read and split, so nonces follow the
        // sorted order.
        const std::array<std::uint8_t, 12> nonce = nextNonce();
        if (coded) {
            const BuiltEntry built = buildCodedEntry(name, split.pcm, key, nonce);
            ContainerEntrySpec e;
            e.name = name;
            e.kind = built.entry.kind;
            e.flags = built.entry.flags;
            e.stored = built.stored;
            e.plainSize = built.entry.plainSize;
            e.nonce = built.entry.nonce;
            e.extra = serializeSampleMetadata(split.metadata);
            writer.entry(std::move(e));
        } else {
            writer.rawSample(name, split.pcm, split.metadata, nonce);
        }
        ++count;
        // Tells that the entry was added to the writer; the container is not on disk yet.
        if (packed) packed(name);
    }
    writer.write(containerFile);
    return count;
}

}  // namespace sonnarius::writers
