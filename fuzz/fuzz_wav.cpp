// The three WAV readers over the same bytes: the strict resident reader (from memory), the
// lenient range reader (from a file) and the metadata reader of a container entry, which sees
// the bytes around the first data chunk's body; the entry's own metadata record parser as well.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "common/byte_order.h"
#include "common/container_format.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/harness_owners.h"
#include "player/samples/riff_wave.h"
#include "player/samples/wav_file.h"

namespace {

using namespace sonnarius;

// The container writer's split: header up to the first data body, the audio left out, the rest
// as trailer. Where the file is shorter than the chunk says, the audio is what is left.
bool splitAtData(const std::vector<std::uint8_t>& wav, SampleMetadata& out) {
    std::uint64_t pos = 12;
    while (pos + 8 <= wav.size()) {
        const std::uint32_t size = loadLe32(wav.data() + pos + 4);
        const std::uint64_t body = pos + 8;
        if (std::memcmp(wav.data() + pos, "data", 4) == 0) {
            const std::uint64_t audio = std::min<std::uint64_t>(size, wav.size() - body);
            out.header.assign(wav.begin(), wav.begin() + static_cast<std::ptrdiff_t>(body));
            out.audioBytes = size;
            out.frames = size / 6;
            out.trailer.assign(wav.begin() + static_cast<std::ptrdiff_t>(body + audio), wav.end());
            return true;
        }
        pos = body + size + (size & 1);
    }
    return false;
}

void parseMetadata(const SampleMetadata& metadata) {
    // A pipe's reader refuses a loop record a noise's skips: both walks.
    for (const samples::RiffWords* words : {&samples::kStreamedWords, &samples::kNoiseWords}) {
        try {
            const samples::RiffWaveInfo info = samples::parseRiffWave(metadata, "fuzz.wav", *words);
            (void)info;
        } catch (const std::runtime_error& e) {
            fuzz::trace(e.what());
        }
    }
}

fuzz::ScratchFile* scratch = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sonnarius::fuzz::makeProcessOwners();
    std::cerr.setstate(std::ios::failbit);  // the strict reader's "no smpl chunk" warnings
    scratch = new fuzz::ScratchFile(".wav");
    std::atexit([] { delete scratch; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const sonnarius::fixtures::ScopedSampleReading owners;
    const std::vector<std::uint8_t> bytes(data, data + size);
    try {
        const samples::WavRecording recording = samples::readWavV01Image(bytes, "fuzz.wav");
        (void)recording;
    } catch (const std::runtime_error& e) {
        fuzz::trace(e.what());
    }

    const auto& path = scratch->write(data, size);
    std::uint32_t channels = 0, rate = 0;
    std::vector<float> out;
    samples::readWavRange(path, 0, 1u << 20, channels, rate, out);
    samples::readWavRange(path, 3, 17, channels, rate, out);
    samples::readWavRange(path, ~std::uint64_t{0} / 2, ~std::uint64_t{0}, channels, rate, out);

    SampleMetadata split;
    if (size >= 12 && splitAtData(bytes, split)) {
        parseMetadata(split);
        // The record a container entry carries, through its own parser.
        const std::vector<std::uint8_t> record = serializeSampleMetadata(split);
        if (const auto parsed = parseSampleMetadata(record.data(), record.size())) parseMetadata(*parsed);
    }
    if (const auto parsed = parseSampleMetadata(data, size)) parseMetadata(*parsed);
    return 0;
}
