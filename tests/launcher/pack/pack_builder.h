#pragma once
// Small data packs built in memory for the pack tests: sample records with real WAVE metadata,
// short waveforms, and bodies cut or patched where a test needs a damaged one.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/container_format.h"
#include "launcher/pack/data_pack.h"
#include "tools/packgen/wave_metadata.h"

namespace sonnarius::fixtures {

// A record of a PCM recording of `frames` frames (a main with a loop, or a release).
inline pack::PackSample packSample(const std::string& name, std::uint64_t frames, bool release = false) {
    packgen::WaveDescription w;
    w.frames = frames;
    w.pitch = 60;
    if (!release && frames >= 4) w.loop = std::make_pair(std::uint32_t(frames / 4), std::uint32_t(frames * 3 / 4));
    pack::PackSample s;
    s.name = name;
    s.release = release;
    s.metadata = packgen::sampleMetadataBytes(w);
    return s;
}

// A record whose metadata is of another kind: the container stores it as zero bytes.
inline pack::PackSample otherKindSample(const std::string& name, std::uint64_t audioBytes) {
    SampleMetadata m;
    m.sourceKind = 2;
    m.audioBytes = audioBytes;
    m.header.assign(12, 0);
    pack::PackSample s;
    s.name = name;
    s.metadata = serializeSampleMetadata(m);
    return s;
}

// A sine of `period` frames at about -12 dB, the right channel a quarter period later.
inline pack::PackWave sineWave(std::size_t frames, double period = 100.0, double level = 0.25) {
    pack::PackWave w;
    for (std::size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * 3.141592653589793 * static_cast<double>(i) / period;
        w.left.push_back(static_cast<std::int32_t>(std::lround(level * 8388607.0 * std::sin(phase))));
        w.right.push_back(static_cast<std::int32_t>(std::lround(level * 8388607.0 * std::cos(phase))));
    }
    return w;
}

// Release recordings of the given lengths (frames, multiples of 480), each at `level` dying away
// to near silence, one after another.
inline pack::PackWave releaseRecordings(const std::vector<std::size_t>& lengths, double level = 0.5) {
    pack::PackWave w;
    for (std::size_t n : lengths) {
        for (std::size_t i = 0; i < n; ++i) {
            const double envelope = level * std::exp(-7.0 * static_cast<double>(i) / static_cast<double>(n));
            const double phase = 2.0 * 3.141592653589793 * static_cast<double>(i) / 160.0;
            w.left.push_back(static_cast<std::int32_t>(std::lround(envelope * 8388607.0 * std::sin(phase))));
            w.right.push_back(static_cast<std::int32_t>(std::lround(envelope * 8388607.0 * std::cos(phase))));
        }
    }
    return w;
}

// A pack with two main and one release record in group A, one record in group B, waveforms in
// both groups and every float section set.
inline pack::DataPack smallPack() {
    pack::DataPack p;
    p.groups[0].organText = "{\"organ\":\"A\"}";
    p.groups[0].logicText = "{\"logic\":\"A\"}";
    p.groups[0].samples = {packSample("r/Main/036.wav", 20000), packSample("r/Main/037.wav", 9000),
                           packSample("r/R0/036.wav", 5000, true)};
    p.groups[1].organText = "{\"organ\":\"B\"}";
    p.groups[1].logicText = "{\"logic\":\"B\"}";
    p.groups[1].samples = {packSample("b/Main/036.wav", 3000)};
    float q = -70;
    for (auto& g : p.groups) {
        for (pack::PackSample& s : g.samples) {
            s.quality = q--;
            s.releaseLength = 0.5f;
            s.releaseDecay = -6;
            for (std::size_t e = 0; e < 8; ++e) s.decayTimes[e] = 0.05f * static_cast<float>(e + 1);
        }
    }
    p.waves[0][pack::kMainWave] = sineWave(5000);
    p.waves[0][pack::kReleaseWave] = releaseRecordings({28800, 28800});
    p.waves[1][pack::kMainWave] = sineWave(700, 70);
    return p;
}

// The byte offsets where the sections of a version-5 body of `p` begin (each a cut point).
struct BodySections {
    std::size_t groupA = 12;
    std::size_t waves = 0;
    std::size_t groupB = 0;
    std::size_t quality = 0;
    std::size_t releaseLengths = 0;
    std::size_t releaseDecay = 0;
    std::size_t end = 0;
};
inline BodySections bodySections(const pack::DataPack& p) {
    auto groupBytes = [](const pack::PackGroup& g) {
        std::size_t n = 4 + g.organText.size() + 4 + g.logicText.size() + 4;
        for (const pack::PackSample& s : g.samples) n += 2 + s.name.size() + 2 + 4 + s.metadata.size();
        return n;
    };
    BodySections b;
    b.waves = b.groupA + groupBytes(p.groups[0]);
    b.groupB = b.waves;
    for (const auto& g : p.waves)
        for (const pack::PackWave& w : g) b.groupB += 4 + 8 * w.left.size();
    b.quality = b.groupB + groupBytes(p.groups[1]);
    const std::size_t samples = p.groups[0].samples.size() + p.groups[1].samples.size();
    b.releaseLengths = b.quality + 8 + 4 * samples;
    b.releaseDecay = b.releaseLengths + 8 + 4 * samples;
    b.end = b.releaseDecay + 8 + 36 * samples;
    return b;
}

inline std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

inline std::vector<std::uint8_t> withU32(std::vector<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    storeLe32(bytes.data() + at, value);
    return bytes;
}

}  // namespace sonnarius::fixtures
