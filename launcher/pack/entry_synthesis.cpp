/*
 * Turns planned container entries into the bytes stored for them. An entry with audio is filled
 * from the group's main or release waveform, encoded and serialised, and then has its payload
 * encrypted; a zero-filled entry goes straight to encryption. The nonce is drawn first and the
 * digest taken last, over the encrypted bytes. Release waveforms are split beforehand by
 * findReleaseSegments, and the caller passes the result in, so it must come from the same group's
 * release waveform. The entry's index picks the excerpt or recording, which makes the audio
 * repeatable while the nonce differs.
 */
#include "launcher/pack/entry_synthesis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/byte_order.h"
#include "common/snc2_encoder.h"
#include "common/snpcm_entry.h"
#include "platform/random_bytes.h"
#include "platform/sha256.h"

namespace sonnarius::pack {

namespace {

constexpr double kOnsetPeak = 83886.07;     // 1 % of full scale, -40 dB
constexpr std::uint64_t kOnsetGap = 24000;  // 0.5 s
constexpr double kTailThreshold = 0.0316;   // about -30 dB of a recording's peak
constexpr std::uint64_t kMinLoop = 9600;    // 0.2 s
constexpr double kMaxGain = 256.0;

// Clamps while still in double, because converting an out-of-range double to int32 is undefined.
std::int32_t scaled(std::int32_t sample, double gain) {
    const double v = std::round(static_cast<double>(sample) * gain);  // halves away from zero
    return static_cast<std::int32_t>(std::clamp(v, -kFullScale, kFullScale));
}

// The target level in dB, S seconds into the release, walking the envelope table from the
// release's starting level; -infinity from the last decay time on.
double targetLevel(const ContainerEntryPlan& e, double s) {
    if (s >= e.decayTimes[7]) return -std::numeric_limits<double>::infinity();
    double level = e.releaseDecay;
    double previous = 0.0;
    for (std::size_t i = 0; i < 8; ++i) {
        const double at = e.decayTimes[i];
        const double table = kReleaseLevels[i];
        // Skips missing times and table levels not below the current one: a release starting at
        // -50 dB passes over -30 and -42 and heads for -54.
        if (!std::isfinite(at) || !(table < level)) continue;
        // A time that is not later than the previous point lowers the level at once, which also
        // keeps the division below from having a zero divisor.
        if (previous >= at) {
            level = table;
            continue;
        }
        // Linear in dB between two points: from -20 dB at 0 s to -30 dB at 0.5 s, s = 0.25 gives
        // -25 dB.
        if (at > s) return level + (table - level) * (s - previous) / (at - previous);
        previous = at;
        level = table;
    }
    // With a finite last time, this is reached when the starting level is already -114 dB or
    // lower.
    return level;
}

void silence(EntryAudio& out, std::uint64_t from) {
    std::fill(out.left.begin() + static_cast<std::ptrdiff_t>(from), out.left.end(), 0);
    std::fill(out.right.begin() + static_cast<std::ptrdiff_t>(from), out.right.end(), 0);
}

void copyExcerpt(const PackWave& source, std::uint64_t index, EntryAudio& out) {
    const std::uint64_t n = source.left.size();
    if (n == 0) return silence(out, 0);
    // The product is formed in 128 bits so that a large index cannot wrap before the modulo. Index
    // 3 in a waveform of 10,000 frames starts at 23757 % 10000 = 3757.
    const std::uint64_t start =
        static_cast<std::uint64_t>((static_cast<unsigned __int128>(index) * kMainStartStep) % n);
    std::uint64_t at = start;
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        out.left[i] = source.left[at];
        out.right[i] = source.right[at];
        if (++at == n) at = 0;
    }
}

void copyPlainRelease(const PackWave& source, const ReleaseSegment& seg, const ContainerEntryPlan& e,
                      EntryAudio& out) {
    std::uint64_t count = out.left.size();
    // A NaN or negative length sets no limit, leaving the entry's own frame count; 0.25 s stops
    // the copy after 12,000 frames.
    if (std::isfinite(e.releaseLength) && e.releaseLength >= 0)
        count = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(e.releaseLength * kPackSampleRate));
    std::uint64_t i = 0;
    for (; i < count && seg.start + i < seg.end; ++i) {
        out.left[i] = source.left[seg.start + i];
        out.right[i] = source.right[seg.start + i];
    }
    silence(out, i);
}

// Loops the loud part of the recording and rescales it block by block so that its peaks follow
// targetLevel. The segment must hold at least one frame, since the loop length is used as a
// divisor.
void shapeRelease(const PackWave& source, const ReleaseSegment& seg, const ContainerEntryPlan& e, EntryAudio& out) {
    const std::uint64_t a = seg.start;
    const std::uint64_t b = seg.end;
    double peak = 0;
    for (std::uint64_t p = a; p < b; p += kAnalysisBlock)
        peak = std::max(peak, blockPeak(source.left, source.right, p, std::min(p + kAnalysisBlock, b)));
    const double threshold = kTailThreshold * peak;
    std::uint64_t tailEnd = a;
    for (std::uint64_t p = a; p < b; p += kAnalysisBlock) {
        const std::uint64_t end = std::min(p + kAnalysisBlock, b);
        // The last block that reaches the threshold sets the end, so quiet blocks between loud
        // ones stay in the loop. In a silent segment both sides are 0 and the whole segment is
        // kept.
        if (blockPeak(source.left, source.right, p, end) >= threshold) tailEnd = end;
    }
    // If the loud part ends after 7,200 frames of a 30,000-frame segment, the loop is 9,600
    // frames; a shorter segment loops whole.
    const std::uint64_t loop = std::min(std::max(tailEnd - a, kMinLoop), b - a);

    const double lastSeconds = static_cast<double>(e.decayTimes[7]) * kPackSampleRate;
    const std::uint64_t m =
        lastSeconds > 0 ? std::min<std::uint64_t>(out.left.size(), static_cast<std::uint64_t>(lastSeconds)) : 0;
    // Rounded up so that a partial last block gets its own gain: 1,000 frames make 3 blocks, the
    // last of 40 frames.
    const std::uint64_t blocks = (m + kAnalysisBlock - 1) / kAnalysisBlock;
    silence(out, m);
    // Without this return, blocks - 1 below would wrap around.
    if (blocks == 0) return;
    std::vector<double> gain(blocks);
    for (std::uint64_t k = 0; k < blocks; ++k) {
        double t = 0;
        for (std::uint64_t j = k * kAnalysisBlock; j < std::min(k * kAnalysisBlock + kAnalysisBlock, m); ++j) {
            // The same wrapping as in the output loop below, so each gain is measured on the very
            // frames it will scale.
            const std::uint64_t at = a + j % loop;
            t = std::max({t, std::fabs(static_cast<double>(source.left[at])),
                          std::fabs(static_cast<double>(source.right[at]))});
        }
        // The level is taken at the block's middle, 5 ms in for the first block.
        const double level = targetLevel(e, (static_cast<double>(k) + 0.5) * kAnalysisBlock / kPackSampleRate);
        const double amplitude = std::isfinite(level) ? std::pow(10.0, level / 20.0) * kFullScale : 0.0;
        // A silent block gets gain 0 instead of a division by zero, and the cap limits how far
        // near-silence is amplified. At -20 dB the amplitude is 838,860.7, so a peak of 100,000
        // gets a gain of about 8.39.
        gain[k] = t > 0 ? std::min(amplitude / t, kMaxGain) : 0.0;
    }
    for (std::uint64_t i = 0; i < m; ++i) {
        // Gains belong to block middles and are interpolated between them, avoiding steps at block
        // edges. Frame 480 gives q = 0.5, halfway between gain[0] and gain[1]; the first and last
        // half blocks hold their gain.
        const double q = static_cast<double>(i) / kAnalysisBlock - 0.5;
        const std::uint64_t k = q <= 0 ? 0 : std::min(static_cast<std::uint64_t>(q), blocks - 1);
        const double f = std::clamp(q - static_cast<double>(k), 0.0, 1.0);
        const double g = gain[k] + (gain[std::min(k + 1, blocks - 1)] - gain[k]) * f;
        const std::uint64_t at = a + i % loop;
        out.left[i] = scaled(source.left[at], g);
        out.right[i] = scaled(source.right[at], g);
    }
}

// Counter mode over the bytes from `begin`, whose stream offsets count from 0, a mebibyte at a time.
void encryptInSteps(const AesKeySchedule& key, const std::array<std::uint8_t, 12>& nonce, std::uint8_t* begin,
                    std::size_t length) {
    for (std::size_t done = 0; done < length; done += kCtrStep) {
        const std::size_t n = std::min(kCtrStep, length - done);
        aesCtrXor(key, nonce.data(), static_cast<std::uint32_t>(done), begin + done, begin + done, n);
    }
}

}  // namespace

// The range is not checked here, so callers cut `end` to the waveform or segment end.
double blockPeak(const std::vector<std::int32_t>& left, const std::vector<std::int32_t>& right, std::uint64_t start,
                 std::uint64_t end) {
    double peak = 0;
    for (std::uint64_t i = start; i < end; ++i)
        peak = std::max({peak, std::fabs(static_cast<double>(left[i])), std::fabs(static_cast<double>(right[i]))});
    return peak;
}

std::vector<ReleaseSegment> findReleaseSegments(const std::vector<std::int32_t>& left,
                                                const std::vector<std::int32_t>& right) {
    const std::uint64_t n = left.size();
    if (n == 0) return {};
    // The first recording starts at frame 0 whatever its level, so the gap rule also applies from
    // there: the earliest second start is frame 24,480.
    std::vector<std::uint64_t> starts{0};
    double previous = 0;
    for (std::uint64_t p = 0; p < n; p += kAnalysisBlock) {
        const double peak = blockPeak(left, right, p, std::min(p + kAnalysisBlock, n));
        // After a block peaking at 20,000 the new one must exceed 200,000; after a much quieter
        // one the fixed -40 dB floor decides.
        if (p != 0 && peak > kOnsetPeak && peak > 10.0 * std::max(1.0, previous) && p - starts.back() > kOnsetGap)
            starts.push_back(p);
        // Updated even when a jump was rejected for being too close, so sound that merely stays
        // loud does not open a recording later.
        previous = peak;
    }
    std::vector<ReleaseSegment> segments;
    // Segments are contiguous: each ends where the next starts, and the last at the waveform's
    // end.
    for (std::size_t i = 0; i < starts.size(); ++i)
        segments.push_back({starts[i], i + 1 < starts.size() ? starts[i + 1] : n});
    return segments;
}

bool randomNonce(std::array<std::uint8_t, 12>& nonce) { return randomBytes(nonce.data(), nonce.size()); }

namespace {

void fillEntryAudio(const DataPack& pack, int group, const ContainerEntryPlan& e, std::uint64_t index,
                    const std::vector<ReleaseSegment>& segments, EntryAudio& audio) {
    // Every path below writes or silences each frame, so the reused buffers need no clearing.
    audio.left.resize(e.frames);
    audio.right.resize(e.frames);
    const PackWave& source = pack.waves[group][e.release ? kReleaseWave : kMainWave];
    // A release entry without segments also goes here; an empty release waveform then yields
    // silence.
    if (!e.release || segments.empty()) return copyExcerpt(source, index, audio);
    const ReleaseSegment& seg = segments[index % segments.size()];
    // Shaping needs both the starting level and the last decay time; without either, the recording
    // is copied unscaled.
    if (!std::isfinite(e.releaseDecay) || !std::isfinite(e.decayTimes[7])) {
        copyPlainRelease(source, seg, e, audio);
    } else {
        shapeRelease(source, seg, e, audio);
    }
}

}  // namespace

EntryAudio synthesizeEntryAudio(const DataPack& pack, int group, const ContainerEntryPlan& e, std::uint64_t index,
                                const std::vector<ReleaseSegment>& segments) {
    EntryAudio audio;
    fillEntryAudio(pack, group, e, index, segments, audio);
    return audio;
}

std::vector<std::uint8_t> synthesizeEntry(const DataPack& pack, int group, ContainerEntryPlan& e, std::uint64_t index,
                                          const AesKeySchedule& key, const std::vector<ReleaseSegment>& segments,
                                          const NonceSource& nonces, SynthesisScratch& scratch) {
    // Entries under one key must never share a nonce, so a failed draw ends the build.
    if (!nonces(e.nonce)) throw std::runtime_error("the random generator failed");
    std::vector<std::uint8_t> stored;
    if (e.zeroFilled) {
        stored.assign(e.plainBytes, 0);
        encryptInSteps(key, e.nonce, stored.data(), stored.size());
    } else {
        fillEntryAudio(pack, group, e, index, segments, scratch.audio);
        encodeSnc2StereoInto(scratch.audio.left, scratch.audio.right, scratch.encoded);
        stored = serializeP2S1Entry(scratch.encoded);
        // The payload length is read back from the serialised entry, and the payload is its tail,
        // so the bytes before it stay unencrypted.
        const std::uint64_t payload = loadLe64(stored.data() + 24);
        encryptInSteps(key, e.nonce, stored.data() + (stored.size() - payload), static_cast<std::size_t>(payload));
    }
    e.storedBytes = stored.size();
    sha256OrThrow(stored, e.digest.data());
    return stored;
}

std::vector<std::uint8_t> synthesizeEntry(const DataPack& pack, int group, ContainerEntryPlan& e, std::uint64_t index,
                                          const AesKeySchedule& key, const std::vector<ReleaseSegment>& segments,
                                          const NonceSource& nonces) {
    SynthesisScratch scratch;
    return synthesizeEntry(pack, group, e, index, key, segments, nonces, scratch);
}

}  // namespace sonnarius::pack
