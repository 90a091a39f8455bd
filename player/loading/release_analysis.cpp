/*
 * Finds where a pipe's releases can join its Main in phase, and at what gain. measureReleases
 * correlates each release, from its cue, with the pipe's frequency; analyseReleaseMatch slides the
 * same correlation over the Main and notes the frames where its phase meets a release's, with the
 * ratio of their levels. preparePhaseData takes both results from the container or the startup
 * cache when one has them and computes them otherwise; preparePipePhaseData runs it for a pipe's
 * set and its tremulant pairs. Working buffers live in a ReleaseAnalysisScratch, so a span into
 * one lasts only until that buffer's next use.
 */
#include "player/loading/release_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "common/byte_order.h"
#include "common/pcm24.h"
#include "player/base/memory_ran_out.h"
#include "player/loading/sample_source_provider.h"
#include "player/loading/startup_cache.h"
#include "player/pages/source.h"
#include "player/samples/container_registry.h"

namespace sonnarius::loading {

namespace {

constexpr double kFullCircle = 2.0 * std::numbers::pi;

// Equal temperament around A4: pitch 69 gives 440 Hz and 57 gives 220 Hz; a fractional pitch falls
// between its neighbours.
double pipeFrequency(double pitch) { return 440.0 * std::pow(2.0, (pitch - 69.0) / 12.0); }

// The first `n` elements of `buffer`, which grows (and is cleared) only when it is too short:
// their values are whatever the last user left.
template <typename T>
std::span<T> reuse(std::vector<T>& buffer, std::size_t n) {
    // Growing can move the storage, so a span taken earlier from the same buffer must not be used
    // afterwards.
    if (buffer.size() < n)
        base::resizeOrRanOut(buffer, n, [] { return std::string("a buffer of the release analysis"); });
    return std::span<T>(buffer.data(), n);
}

// Channel means of interleaved frames, into the scratch's means.
std::span<const double> channelMeans(std::span<const float> frames, std::uint32_t channels,
                                     ReleaseAnalysisScratch& scratch) {
    // Zero channels give an empty span rather than a division by zero.
    const std::span<double> out = reuse(scratch.means, channels == 0 ? 0 : frames.size() / channels);
    for (std::size_t f = 0; f < out.size(); ++f) {
        double sum = 0;
        for (std::uint32_t c = 0; c < channels; ++c) sum += frames[f * channels + c];
        out[f] = sum / channels;
    }
    return out;
}

// readSampleFrames into `buffer` (grown when too short), reading the PCM through `pcmBuffer`.
std::span<const float> readFramesInto(const SampleData& sample, std::uint64_t first, std::uint64_t count,
                                      std::vector<float>& buffer, std::vector<std::uint8_t>& pcmBuffer) {
    const std::uint64_t frames = frameCount(sample);
    const std::uint32_t channels = sample.source ? sample.source->channels() : sample.channels;
    // A start past the end gives an empty span, and a count that runs over is cut, so callers must
    // go by the size they get back and not by the count they asked for.
    if (first >= frames || channels == 0) return {};
    count = std::min(count, frames - first);
    // Resident audio is not copied: the span points into the sample itself and leaves `buffer`
    // untouched.
    if (!sample.source)
        return std::span<const float>(sample.frames.data() + first * channels, count * channels);
    // Keeps count * channels * 4, the size in bytes of the floats, within 64 bits; the smaller
    // PCM24 size then fits too.
    if (count > std::numeric_limits<std::uint64_t>::max() / channels / 4)
        throw std::runtime_error("Phase table size overflow");
    const snstream::Source& s = *sample.source;
    const auto* reader = dynamic_cast<const SampleReaderSourceData*>(s.reader());
    // The read below needs the SampleReaderSourceData interface, so a source with another kind of
    // reader is refused before anything is read.
    if (s.hasReader() && reader == nullptr) throw std::runtime_error("Cannot read phase table PCM");
    const std::span<float> out = reuse(buffer, count * channels);
    const std::uint64_t frameBytes = std::uint64_t(channels) * 3;
    // Page by page: what an initial page the Source keeps resident holds (the same audio, decoded
    // or as PCM24) comes from it, the rest from the file. Such a page stays until the Source goes.
    for (std::uint64_t done = 0; done < count;) {
        // Each turn stops at a page boundary. Were a page 1000 frames, first 2500 and count 1000
        // would take 500 frames from page 2, starting at its frame 500, then 500 from the start of
        // page 3.
        const std::uint64_t frame = first + done;
        const std::uint64_t page = frame / snstream::kPageFrames, within = frame % snstream::kPageFrames;
        const std::uint64_t n = std::min<std::uint64_t>(snstream::kPageFrames - within, count - done);
        float* to = out.data() + done * channels;
        const void* resident = s.isPageResident(page) ? s.pageData(page) : nullptr;
        if (resident != nullptr && !s.pcm24Pages()) {
            std::memcpy(to, static_cast<const float*>(resident) + within * channels, n * channels * sizeof(float));
        } else if (resident != nullptr) {
            pcm24ToFloats(static_cast<const std::uint8_t*>(resident) + within * frameBytes, n * channels, to);
        } else {
            const std::span<std::uint8_t> pcm = reuse(pcmBuffer, n * frameBytes);
            const std::uint64_t at = frame * frameBytes;
            if (reader != nullptr)
                reader->reader().readRange(at, pcm.data(), pcm.size());
            else
                s.readAudio(at, pcm.size(), pcm.data());  // the file that was loaded, or none
            pcm24ToFloats(pcm.data(), n * channels, to);
        }
        done += n;
    }
    return out;
}

}  // namespace

// The result lies in scratch.frames for a streamed sample and in the sample for a resident one, so
// it must be used up before the next read with this scratch.
std::span<const float> readSampleFrames(const SampleData& sample, std::uint64_t first, std::uint64_t count,
                                        ReleaseAnalysisScratch& scratch) {
    return readFramesInto(sample, first, count, scratch.frames, scratch.pcm);
}

// Copies the frames out, because the local scratch that may hold them ends with the call.
std::vector<float> readSampleFrames(const SampleData& sample, std::uint64_t first, std::uint64_t count) {
    ReleaseAnalysisScratch scratch;
    const std::span<const float> frames = readSampleFrames(sample, first, count, scratch);
    return std::vector<float>(frames.begin(), frames.end());
}

// Correlates the channel mean with a cosine and a sine at `frequency`. The phase counts from
// `first`, so atan2(im, re) is the phase the tone has at that frame.
FrequencyCorrelation measureFrequency(const SampleData& sample, std::uint64_t first, std::uint64_t count,
                                      double frequency, ReleaseAnalysisScratch& scratch) {
    FrequencyCorrelation r;
    const std::uint32_t channels = sample.source ? sample.source->channels() : sample.channels;
    const std::uint32_t rate = sample.source ? sample.source->rate() : sample.rate;
    if (count == 0 || rate == 0) return r;
    const std::span<const double> s = channelMeans(readSampleFrames(sample, first, count, scratch), channels, scratch);
    for (std::uint64_t k = 0; k < count; ++k) {
        // Frames missing past the recording's end count as silence; the window keeps the length
        // that was asked for.
        const double v = k < s.size() ? s[k] : 0.0;
        // A Hann window sampled at half frames, which makes it symmetric with no weight of zero:
        // for count 4 the weights are about 0.15, 0.85, 0.85, 0.15.
        const double w = 0.5 - 0.5 * std::cos(kFullCircle * (double(k) + 0.5) / double(count));
        const double theta = kFullCircle * frequency * double(k) / rate;
        r.re += std::cos(theta) * w * v;
        r.im -= std::sin(theta) * w * v;
        r.energy += v * v * w;
    }
    return r;
}

// Returns the root mean square over the samples of all channels, not a sum of squares; 0 when
// there are no frames.
double sampleEnergy(const SampleData& sample, std::uint64_t first, std::uint64_t count,
                    ReleaseAnalysisScratch& scratch) {
    const std::span<const float> frames = readSampleFrames(sample, first, count, scratch);
    if (frames.empty()) return 0;
    double sum = 0;
    for (float v : frames) sum += double(v) * v;
    return std::sqrt(sum / frames.size());
}

ReleaseMeasurements measureReleases(const SampleData& main, const ReleaseRefs& releases,
                                    ReleaseAnalysisScratch& scratch) {
    ReleaseMeasurements m;
    const double f0 = pipeFrequency(main.pitch);
    for (int i = 0; i < 3; ++i) {
        const SampleData* r = releases[i];
        // Written as !(f0 > 0) so that a NaN frequency is skipped as well.
        if (r == nullptr || !(f0 > 0)) continue;
        const std::uint64_t frames = frameCount(*r);
        const std::uint64_t remaining = frames - r->cue;  // wraps when the cue lies past the end
        const double rate = r->rate;
        // Three periods of the pipe, but no more than 0.15 s or what follows the cue. At 48000 Hz
        // and 440 Hz that is ceil(327.3) = 328 frames, well under the 7200 of 0.15 s.
        std::uint64_t window = std::min({static_cast<std::uint64_t>(std::ceil(3.0 * rate / f0)), remaining,
                                         static_cast<std::uint64_t>(std::llround(0.15 * rate))});
        // High pipes would get too few frames: 4000 Hz at 48000 Hz gives 36, which becomes 64 if
        // the recording has that many left.
        if (window < 64) window = std::min<std::uint64_t>(64, remaining);
        m[i].windowFrames = window;
        if (window == 0) continue;
        const FrequencyCorrelation c = measureFrequency(*r, r->cue, window, f0, scratch);
        m[i].re = c.re;
        m[i].im = c.im;
        m[i].energy = c.energy;
        // The share of the signal that lies at f0, independent of loudness: a steady pure tone
        // gives about 0.5, noise much less. The floor under the energy avoids dividing by zero on
        // silence.
        m[i].level = std::hypot(c.re, c.im) / (std::sqrt(double(window)) * std::sqrt(std::max(c.energy, 1e-20)));
    }
    return m;
}

ReleaseMeasurements measureReleases(const SampleData& main, const ReleaseRefs& releases) {
    ReleaseAnalysisScratch scratch;
    return measureReleases(main, releases, scratch);
}

// Gives each release a general gain and, for pipes up to 500 Hz, a list of Main frames where the
// phases meet, each with its own gain. `measurements` must come from the same releases, since
// their windows set the correlation length here.
samples::ReleaseMatchData analyseReleaseMatch(const SampleData& main, const ReleaseMeasurements& measurements,
                                              const ReleaseRefs& releases, ReleaseAnalysisScratch& scratch) {
    samples::ReleaseMatchData out;
    const double f0 = pipeFrequency(main.pitch);
    const std::uint32_t rate = main.rate;
    const std::uint64_t W = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(0.02 * rate)));
    std::array<double, 3> releaseLevel{};
    for (int i = 0; i < 3; ++i) {
        const SampleData* r = releases[i];
        if (r == nullptr) continue;
        const std::uint64_t frames = frameCount(*r);
        // The check comes before the subtraction, which would wrap for a cue past the end. Such a
        // release keeps level 0, and ratio() then gives it gain 1.
        if (r->cue < frames)
            releaseLevel[i] = sampleEnergy(*r, r->cue, std::min<std::uint64_t>(W, frames - r->cue), scratch);
    }
    const std::uint64_t mainFrames = frameCount(main);
    if (!(f0 > 0) || mainFrames < 64 || rate == 0) return out;
    std::uint64_t span = mainFrames;
    // A looped Main is analysed only through its furthest loop end. The end frame belongs to the
    // loop, hence the + 1: an end of 99999 gives 100000 frames.
    if (!main.loops.empty()) {
        std::uint64_t end = 0;
        for (const auto& l : main.loops) end = std::max<std::uint64_t>(end, l.end);
        span = end + 1;
    }
    // Above 500 Hz only the gain at 0.2 s is computed, so a quarter of a second of the Main is
    // enough.
    if (f0 > 500) span = std::min<std::uint64_t>(span, rate / 4);
    const std::uint32_t channels = main.source ? main.source->channels() : main.channels;
    // The main recording's frames stay in their own buffer: the releases are read while they are in use.
    const std::span<const float> table = readFramesInto(main, 0, span, scratch.table, scratch.pcm);
    const std::uint64_t E = channels == 0 ? 0 : table.size() / channels;
    // P[f] holds the summed mean square of the frames before f, so the level of any stretch takes
    // one subtraction instead of a new sum.
    const std::span<double> P = reuse(scratch.prefix, E + 1);
    P[0] = 0.0;
    for (std::uint64_t f = 0; f < E; ++f) {
        double sq = 0;
        for (std::uint32_t c = 0; c < channels; ++c) sq += double(table[f * channels + c]) * table[f * channels + c];
        P[f + 1] = P[f] + sq / channels;
    }
    // Root mean square of the W frames (20 ms) that end just before t, or of fewer near the start.
    // It is the same measure as sampleEnergy, so the two can be divided.
    const auto mainLevel = [&](std::uint64_t t) {
        t = std::min(t, E);
        const std::uint64_t a = t > W ? t - W : 0;
        if (t == a) return 0.0;
        return std::sqrt(std::max(0.0, (P[t] - P[a]) / double(t - a)));
    };
    // The gain that brings a release down to the Main's level: 0.05 against 0.2 gives 0.25. It
    // never exceeds 1, so a release is not amplified, and a silent one gets 1.
    const auto ratio = [&](double level, int i) {
        return releaseLevel[i] > 1e-10 ? std::clamp(level / releaseLevel[i], 0.0, 1.0) : 1.0;
    };
    // The general gain uses the Main's level 0.2 s in, or at the end of a shorter table.
    for (int i = 0; i < 3; ++i)
        out.gain[i] = static_cast<float>(ratio(mainLevel(std::min<std::uint64_t>(rate / 5, E)), i));
    if (f0 > 500) {
        out.analysed = 1;
        return out;
    }
    // A release that is not there takes no part and does not shorten the window of the others.
    std::uint64_t X = E;
    // One length must serve all releases, because C and S below are built once, so the shortest
    // window wins.
    for (int i = 0; i < 3; ++i)
        if (releases[i] != nullptr) X = std::min<std::uint64_t>(X, measurements[i].windowFrames);
    if (X < 64) {
        out.analysed = 1;
        return out;
    }
    // A quarter period, so the phase moves about a quarter turn per step and a crossing cannot
    // slip between two steps: 48000 / 440 * 0.25 = 27.3 gives 27 frames.
    const std::uint64_t step = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::floor(rate / f0 * 0.25)));
    const std::span<double> C = reuse(scratch.cosine, X), S = reuse(scratch.sine, X);
    for (std::uint64_t k = 0; k < X; ++k) {
        const double h = 0.5 - 0.5 * std::cos(kFullCircle * (double(k) + 0.5) / double(X));
        const double theta = kFullCircle * f0 * double(k) / rate;
        C[k] = h * std::cos(theta);
        // The minus sign matches measureFrequency's im; without it the Main's phases and the
        // releases' would run in opposite directions.
        S[k] = -h * std::sin(theta);
    }
    std::array<double, 3> phi{};
    std::array<bool, 3> part{};
    for (int i = 0; i < 3; ++i) {
        const SampleData* r = releases[i];
        // A release with too short a window or too little of f0 in it has no phase worth matching.
        // It gets no points but keeps its general gain.
        part[i] = r != nullptr && measurements[i].windowFrames >= 64 && measurements[i].level >= 0.035;
        if (!part[i]) continue;
        // Measured again over X frames, because the release's own window may have been longer than
        // the one the Main is compared with.
        const FrequencyCorrelation c = measureFrequency(*r, r->cue, X, f0, scratch);
        phi[i] = std::atan2(c.im, c.re);
    }
    // Must follow the loop above: measureFrequency writes its own means into the same scratch
    // buffer.
    const std::span<const double> m = channelMeans(table, channels, scratch);
    std::array<double, 3> previous{};
    std::uint64_t previousP = 0;
    bool first = true;
    for (std::uint64_t p = 0; p + X <= E; p += step) {
        double re = 0, im = 0;
        for (std::uint64_t k = 0; k < X; ++k) {
            re += m[p + k] * C[k];
            im += m[p + k] * S[k];
        }
        const double phase = std::atan2(im, re);
        const double magnitude = std::hypot(re, im);
        for (int i = 0; i < 3; ++i) {
            if (!part[i]) continue;
            // Brings the phase difference into -pi to pi, so 0 means that the Main at p is in
            // phase with the release at its cue.
            const double d = std::remainder(phase - phi[i], kFullCircle);
            // Takes only a rise through zero. The limit of pi on the jump rules out a wrap from
            // one end of the range to the other, and a near-silent Main, whose phase means
            // nothing, is passed over.
            if (!first && magnitude > 1e-8 && previous[i] < 0 && d >= 0 && d - previous[i] < std::numbers::pi) {
                const double t = std::clamp(-previous[i] / (d - previous[i]), 0.0, 1.0);
                // Places the crossing between the two steps by linear interpolation: from -0.6 to
                // 0.9, t is 0.4, and with a step of 27 the point lies 11 frames after previousP.
                const std::uint64_t frame = std::min<std::uint64_t>(
                    previousP + static_cast<std::uint64_t>(std::llround(double(step) * t)), E - 1);
                auto& points = out.points[i];
                // Keeps each list strictly ascending without duplicates, as rounding or the clamp
                // to E - 1 could repeat a frame, and within the 32 bits a point stores.
                if ((points.empty() || points.back().frame < frame) && frame <= 0xFFFFFFFFu)
                    points.push_back(
                        {static_cast<std::uint32_t>(frame), static_cast<float>(ratio(mainLevel(frame), i))});
            }
            previous[i] = d;
        }
        previousP = p;
        first = false;
    }
    out.analysed = 1;
    return out;
}

samples::ReleaseMatchData analyseReleaseMatch(const SampleData& main, const ReleaseMeasurements& measurements,
                                              const ReleaseRefs& releases) {
    ReleaseAnalysisScratch scratch;
    return analyseReleaseMatch(main, measurements, releases, scratch);
}

// Fills `measurements` and `match` from the first source that has them: container, startup cache,
// analysis. It returns which one it was.
PhaseDataOrigin preparePhaseData(SampleData& main, const std::filesystem::path& mainFile,
                                 const std::array<SampleData*, 3>& releases,
                                 const std::array<std::filesystem::path, 3>& releaseFiles,
                                 ReleaseMeasurements& measurements, samples::ReleaseMatchData& match,
                                 const PhaseDataContext& context) {
    // Sorts the caller's loops in place by start, then end. This happens before the lookups, so
    // the order is the same wherever the phase data comes from.
    std::sort(main.loops.begin(), main.loops.end(), [](const samples::SampleLoop& a, const samples::SampleLoop& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    PhaseDataOrigin origin = PhaseDataOrigin::Analysed;
    bool found = false;
    const samples::ContainerRegistry& registry = samples::containerRegistry();
    // The flag is read with acquire before the phase map. Only a streamed Main can match here,
    // since the key comes from its source's path.
    if (registry.mounted.load(std::memory_order_acquire) && main.source) {
        const auto it = registry.phases.find(samples::containerKeyForPath(main.source->path()));
        if (it != registry.phases.end()) {
            measurements = it->second.measurements;
            match = it->second.match;
            origin = PhaseDataOrigin::Container;
            found = true;
        }
    }
    if (!found && context.startupCache != nullptr) {
        std::vector<std::filesystem::path> files;
        // An empty path stands for a release that is not there and stays out of the cache lookup.
        for (const auto& f : releaseFiles)
            if (!f.empty()) files.push_back(f);
        if (auto record = context.startupCache->findPhaseRecord(mainFile, files)) {
            measurements = record->measurements;
            match = record->match;
            origin = PhaseDataOrigin::StartupCache;
            found = true;
        }
    }
    if (!found) {
        const ReleaseRefs refs{releases[0], releases[1], releases[2]};
        ReleaseAnalysisScratch ownScratch;
        // A caller that prepares many pipes can pass a scratch to reuse its grown buffers;
        // otherwise one lives for this call.
        ReleaseAnalysisScratch& scratch = context.scratch != nullptr ? *context.scratch : ownScratch;
        measurements = measureReleases(main, refs, scratch);
        match = analyseReleaseMatch(main, measurements, refs, scratch);
    }
    // Cue pages: the first release's without the resident flag, the third's with it when R2 pages
    // are kept resident (and, on the cache and analysis paths, when no cache is loaded).
    const bool keepR2 = context.r2Prefetch == snstream::R2Prefetch::Resident ||
                        (origin != PhaseDataOrigin::Container && context.startupCache == nullptr);
    // Runs even when the phase data was found ready, since the cue pages are needed either way.
    // Resident releases have no source and are skipped.
    if (releases[0] != nullptr && releases[0]->source) releases[0]->source->loadCuePage(false);
    if (releases[2] != nullptr && releases[2]->source) releases[2]->source->loadCuePage(keepR2);
    return origin;
}

void preparePipePhaseData(PipeSampleSet& set, const std::array<std::filesystem::path, 3>& releaseFiles,
                          const std::array<std::filesystem::path, 2>& tremulantMainFiles,
                          const std::array<std::filesystem::path, 2>& tremulantReleaseFiles,
                          const PhaseDataContext& context, PhaseDataCounts& counts) {
    const auto count = [&](PhaseDataOrigin o) {
        (o == PhaseDataOrigin::Container      ? counts.container
         : o == PhaseDataOrigin::StartupCache ? counts.startupCache
                                              : counts.analysed)++;
    };
    // A Main without releases has nothing to match, so it is neither prepared nor counted. A pipe
    // can thus add up to three to the counts: its set and two tremulant pairs.
    if (!set.mainOnly)
        count(preparePhaseData(set.main, set.mainFile, {&set.r0, &set.r1, &set.r2}, releaseFiles, set.phase, set.match,
                               context));
    for (int v = 0; v < 2; ++v) {
        TremulantSamplePair* pair = set.tremulant[v].get();
        if (pair == nullptr) continue;
        // The pair's own release takes R0's place; R1 and R2 are the set's, so a tremulant note's
        // longer releases match too.
        const bool full = !set.mainOnly;
        // Pointers and paths are left out together: for a Main-only set the null R1 and R2 go with
        // empty paths, so a cache lookup names just the pair's own release.
        count(preparePhaseData(pair->main, tremulantMainFiles[v],
                               {&pair->release, full ? &set.r1 : nullptr, full ? &set.r2 : nullptr},
                               {tremulantReleaseFiles[v], full ? releaseFiles[1] : std::filesystem::path(),
                                full ? releaseFiles[2] : std::filesystem::path()},
                               pair->phase, pair->match, context));
    }
}

}  // namespace sonnarius::loading
