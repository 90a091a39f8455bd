/*
 * Measures the spectra of loaded pipe samples and turns the results into table files, cached band
 * profiles and interpolation marks. Band analysis runs from a window choice through a windowed FFT
 * to a crest byte and 24 band bytes per layer; the repitch measure weights a layer's spectrum by
 * the image energy that linear interpolation would leave. The export functions walk the loaded
 * sets, key each record by sample path and write one table. At load, sets without a profile are
 * analysed on several threads, each with its own analyser because an analyser keeps scratch
 * buffers and cached tables. The two-point marking does no analysis and reads quality values that
 * were measured earlier.
 */
#include "player/loading/analysis_exports.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <set>
#include <system_error>
#include <thread>

#include "common/container_format.h"
#include "common/quality_table.h"
#include "platform/cpu_topology.h"
#include "platform/output_failures.h"
#include "player/base/start_log.h"
#include "player/loading/release_analysis.h"
#include "player/loading/startup_cache.h"
#include "player/samples/container_registry.h"
#include "player/samples/sample_tables.h"

namespace sonnarius::loading {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// 25 edges in Hz bound 24 bands, each including its lower edge and excluding its upper one: 1000
// Hz falls in band 8 (920 to 1080), 1080 Hz in band 9.
constexpr double kBandEdges[25] = {0,    100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270,  1480, 1720,
                                   2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500};

// A streamed layer takes its format from its source and a resident one from its own fields, so
// code here asks these helpers instead of reading the fields directly.
std::uint32_t channelsOf(const SampleData& d) { return d.source ? d.source->channels() : d.channels; }
std::uint32_t rateOf(const SampleData& d) { return d.source ? d.source->rate() : d.rate; }
bool hasData(const SampleData& d) { return d.source != nullptr || !d.frames.empty(); }

// Rounds down, as 50,000 to 32,768; 0 and 1 both give 1, so the result is never zero. Comparing
// with n / 2 keeps p from overflowing.
std::uint64_t largestPowerOfTwoAtMost(std::uint64_t n) {
    if (n < 2) return 1;
    std::uint64_t p = 1;
    while (p <= n / 2) p *= 2;
    return p;
}

// Rounds up, as 4,800 to 8,192, and leaves a power of two as it is; 0 gives 1.
std::uint64_t smallestPowerOfTwoAtLeast(std::uint64_t n) {
    std::uint64_t p = 1;
    while (p < n) p *= 2;
    return p;
}

// Whole or not at all; a table not written is reported as the run's output that failed.
std::string writeTable(std::string_view what, const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    return platform::writeOutputFile(what, path,
                                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Visits the sets in map order and skips empty slots, so a visitor gets a real set each time.
// Where two sets share a key, this order decides which one an export records.
template <class Visit>
void forEachSet(const LoadedRanks& ranks, Visit visit) {
    for (const auto& [id, notes] : ranks)
        for (const auto& [note, sets] : notes)
            for (const auto& set : sets.sets)
                if (set) visit(*set);
}

}  // namespace

namespace {

// The twiddles e^(-2 pi i k / n) for k < n/2: a stage of length len uses every (n/len)-th.
std::vector<std::complex<double>> fftTwiddles(std::size_t n) {
    std::vector<std::complex<double>> twiddle(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) twiddle[k] = std::polar(1.0, -kTwoPi * double(k) / double(n));
    return twiddle;
}

// In-place radix-2 transform, unscaled. The length must be a power of two and the twiddles must
// come from fftTwiddles for that same length.
void forwardFftWith(std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& twiddle) {
    const std::size_t n = a.size();
    // Bit-reversal order: j counts upward with its bits mirrored. For n = 8, i = 1 meets j = 4 and
    // swaps; at i = 4, j is 1 and the i < j test keeps the pair from being swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t step = n / len;
        for (std::size_t i = 0; i < n; i += len)
            for (std::size_t k = 0; k < len / 2; ++k) {
                // Written out: the library's complex product checks for infinities on every call.
                const std::complex<double> w = twiddle[k * step], b = a[i + k + len / 2];
                // Both inputs are copied before either output is stored, since the butterfly
                // overwrites the two places it read.
                const std::complex<double> u = a[i + k];
                const std::complex<double> v(b.real() * w.real() - b.imag() * w.imag(),
                                             b.real() * w.imag() + b.imag() * w.real());
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
    }
}

// The same transform on separate real and imaginary arrays, with each stage's twiddles side by
// side (`stages` holds the half-length tables of lengths 2, 4, ..., n one after another): the
// butterflies compile to plain double arithmetic, without the shuffles of complex values.
void forwardFftSplit(double* __restrict re, double* __restrict im, std::size_t n, const std::vector<double>& stageRe,
                     const std::vector<double>& stageIm) {
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    // The offset walks the concatenated stage tables: length 2 starts at 0, length 4 at 1, length
    // 8 at 3. It must advance by half a stage length each time, matching the order in which
    // BandAnalyser::twiddles appends them.
    std::size_t offset = 0;
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        const double* __restrict wr = stageRe.data() + offset;
        const double* __restrict wi = stageIm.data() + offset;
        for (std::size_t i = 0; i < n; i += len) {
            double* __restrict ar = re + i;
            double* __restrict ai = im + i;
            double* __restrict br = re + i + half;
            double* __restrict bi = im + i + half;
            for (std::size_t k = 0; k < half; ++k) {
                const double vr = br[k] * wr[k] - bi[k] * wi[k];
                const double vi = br[k] * wi[k] + bi[k] * wr[k];
                const double ur = ar[k], ui = ai[k];
                ar[k] = ur + vr;
                ai[k] = ui + vi;
                br[k] = ur - vr;
                bi[k] = ui - vi;
            }
        }
        offset += half;
    }
}

}  // namespace

// Builds its twiddles afresh on each call, unlike BandAnalyser, which keeps them per size. The
// length must be a power of two.
void forwardFft(std::vector<std::complex<double>>& a) { forwardFftWith(a, fftTwiddles(a.size())); }

// Picks the frames to analyse as start and length. A release is taken from its cue for at most a
// tenth of a second, 4,800 frames at 48 kHz, and that length is not rounded to a power of two; the
// analyser pads it instead.
std::pair<std::uint64_t, std::uint64_t> bandWindow(const SampleData& layer, bool isMain) {
    const std::uint64_t frames = frameCount(layer);
    const std::uint32_t rate = rateOf(layer);
    if (!isMain) {
        // Capping the cue at the frame count keeps the unsigned subtraction below from wrapping; a
        // cue at or past the end gives length 0, which the analyser rejects.
        const std::uint64_t cue = std::min<std::uint64_t>(layer.cue, frames);
        return {cue, std::min<std::uint64_t>(frames - cue, rate / 10)};
    }
    // Without loops the main window is 65,536 frames from half a second in. With loops it starts
    // at the earliest loop start and spans to the latest loop end, held between 8,192 and 65,536
    // frames.
    std::uint64_t start = 0, length = 65536;
    if (!layer.loops.empty()) {
        std::uint64_t first = layer.loops.front().start, last = 0;
        for (const auto& l : layer.loops) {
            first = std::min<std::uint64_t>(first, l.start);
            last = std::max<std::uint64_t>(last, l.end);
        }
        start = first;
        length = std::max<std::uint64_t>(std::min<std::uint64_t>(last > first ? last - first : 0, 65536), 8192);
    } else {
        start = rate / 2;
    }
    // A window running past the end slides back first and shrinks only if the sample is shorter
    // than it. With 50,000 frames and no loops, start becomes 0 and length 50,000, which the last
    // step cuts to 32,768.
    if (start + length > frames) {
        start = frames > length ? frames - length : 0;
        length = std::min(length, frames - start);
    }
    return {start, largestPowerOfTwoAtMost(length)};
}

// Hann window of n values with the sum of their squares, built once per length and kept for later
// layers. n must be at least 2 because of the division by n - 1; analyse turns away anything under
// 256 before asking.
const BandAnalyser::Window& BandAnalyser::window(std::uint64_t n) {
    auto found = windows_.find(n);
    if (found != windows_.end()) return found->second;
    Window w;
    w.values.resize(n);
    for (std::uint64_t j = 0; j < n; ++j) {
        w.values[j] = 0.5 - 0.5 * std::cos(kTwoPi * double(j) / double(n - 1));
        w.sumOfSquares += w.values[j] * w.values[j];
    }
    return windows_.emplace(n, std::move(w)).first->second;
}

// Lays out the twiddles as forwardFftSplit reads them, each stage's run complete and contiguous.
// Size 8 stores 1 + 2 + 4 = 7 entries, the length-4 stage taking every second value of the full
// table.
const BandAnalyser::Twiddles& BandAnalyser::twiddles(std::uint64_t size) {
    auto found = twiddles_.find(size);
    if (found != twiddles_.end()) return found->second;
    const std::vector<std::complex<double>> all = fftTwiddles(size);
    Twiddles t;
    for (std::uint64_t len = 2; len <= size; len <<= 1)
        for (std::uint64_t k = 0; k < len / 2; ++k) {
            t.re.push_back(all[k * (size / len)].real());
            t.im.push_back(all[k * (size / len)].imag());
        }
    return twiddles_.emplace(size, std::move(t)).first->second;
}

// Returns a crest byte followed by 24 band levels, or nothing when the window is too short or
// holds no usable signal. It reuses re_ and im_ as working space, so one analyser must not serve
// two threads at once.
std::optional<std::array<std::uint8_t, 25>> BandAnalyser::analyse(const SampleData& layer, std::uint64_t start,
                                                                  std::uint64_t n) {
    const std::uint32_t channels = channelsOf(layer);
    const std::uint32_t rate = rateOf(layer);
    // This also guards the divisions further down by the channel count and by n - 1 in the window.
    if (n < 256 || channels == 0 || rate == 0) return std::nullopt;
    const std::uint32_t used = std::min<std::uint32_t>(channels, 2);
    // Resident frames are read where they lie; a streamed layer's are read from its file.
    std::vector<float> read;
    const float* x = nullptr;
    std::uint64_t have = 0;
    // A start at or past the end leaves x null and have at 0. The loop below then takes zeros
    // without touching x, and the silent window ends as no result.
    if (!layer.source) {
        const std::uint64_t frames = frameCount(layer);
        if (start < frames) {
            x = layer.frames.data() + start * channels;
            have = std::min(n, frames - start);
        }
    } else {
        read = readSampleFrames(layer, start, n);
        x = read.data();
        have = read.size() / channels;
    }
    const std::uint64_t N = smallestPowerOfTwoAtLeast(n);
    const Window& window = this->window(n);
    const std::vector<double>& w = window.values;
    const double W = window.sumOfSquares;
    double sumSquares = 0, peak = 0;
    // Both channels in one transform, the first as the real and the second as the imaginary
    // part: with Z = FFT(l + i r), |L[k]|^2 + |R[k]|^2 = (|Z[k]|^2 + |Z[N-k]|^2) / 2, the channels'
    // summed power at half the cost.
    re_.assign(N, 0.0);
    im_.assign(N, 0.0);
    for (std::uint64_t j = 0; j < n; ++j) {
        double v[2] = {0.0, 0.0};
        for (std::uint32_t c = 0; c < used; ++c) {
            // Frames missing from a short read count as silence but still belong to the mean
            // square, which divides by the full n. Peak and mean square use the values before
            // windowing.
            v[c] = j < have ? x[j * channels + c] : 0.0;
            sumSquares += v[c] * v[c];
            peak = std::max(peak, std::abs(v[c]));
        }
        re_[j] = v[0] * w[j];
        im_[j] = v[1] * w[j];
    }
    const Twiddles& t = twiddles(N);
    forwardFftSplit(re_.data(), im_.data(), N, t.re, t.im);
    const auto norm = [&](std::uint64_t k) { return re_[k] * re_[k] + im_[k] * im_[k]; };
    std::array<double, 24> bands{};
    double total = 0;
    // Bin 0 is left out so that a constant offset does not count as sound, and summing stops at
    // the last band edge. The shares below are therefore relative to the energy under 15,500 Hz
    // only.
    for (std::uint64_t k = 1; k < N / 2; ++k) {
        const double f = double(k) * rate / double(N);
        if (f >= 15500) break;
        // The first / 2 belongs to the two-channel identity and the * 2 folds in the negative
        // frequencies. N times the window's sum of squares removes the scale of transform and
        // window, and dividing by used averages the channels.
        const double power = (norm(k) + norm(N - k)) / 2 * 2 / (double(N) * W) / used;
        for (int b = 0; b < 24; ++b)
            if (kBandEdges[b] <= f && f < kBandEdges[b + 1]) {
                bands[b] += power;
                break;
            }
        total += power;
    }
    const double meanSquare = sumSquares / (double(n) * used);
    // These floors keep near-silent windows out and protect the divisions and logarithms that
    // follow.
    if (total <= 1e-18 || meanSquare <= 1e-18 || peak == 0) return std::nullopt;
    std::array<std::uint8_t, 25> out{};
    // Crest factor, peak over RMS, in quarter-decibel steps: a sine has a ratio of about 1.414,
    // and 80 * log10(1.414) rounds to 12. The clamp tops out at 127.
    out[0] =
        static_cast<std::uint8_t>(std::clamp(std::round(80 * std::log10(peak / std::sqrt(meanSquare))), 0.0, 127.0));
    for (int b = 0; b < 24; ++b) {
        const double share = bands[b] / total;
        // Each band's share of the energy in half-decibel steps below the total: a share of 0.5
        // stores 6 and 0.1 stores 20. 255 is reserved for a practically empty band, so real levels
        // stop at 254.
        out[1 + b] = share <= 1e-13
                         ? 255
                         : static_cast<std::uint8_t>(std::clamp(std::round(-20 * std::log10(share)), 0.0, 254.0));
    }
    return out;
}

// One-off form with a temporary analyser; callers with many layers should keep one BandAnalyser so
// that its windows and twiddles are reused.
std::optional<std::array<std::uint8_t, 25>> analyseBands(const SampleData& layer, std::uint64_t start,
                                                         std::uint64_t n) {
    BandAnalyser analyser;
    return analyser.analyse(layer, start, n);
}

// Estimates in decibels how strong the images are when the layer is resampled by linear
// interpolation; lower means less audible error. -200 means no result. A real measurement cannot
// be mistaken for it, since even energy only in the lowest bin of 16,384 frames gives about -166.
float repitchQuality(const SampleData& layer, int kind) {
    const std::uint64_t frames = frameCount(layer);
    const std::uint32_t channels = channelsOf(layer);
    const std::uint32_t rate = rateOf(layer);
    if (!hasData(layer) || channels == 0 || frames < 1024) return -200;
    // Kind 2 starts at the cue, kind 1 half a second in or at the earliest loop start, and any
    // other kind 20 ms in.
    std::uint64_t start = kind == 2 ? layer.cue : kind == 1 ? rate / 2 : static_cast<std::uint64_t>(0.02 * rate);
    if (kind == 1 && !layer.loops.empty()) {
        start = layer.loops.front().start;
        for (const auto& l : layer.loops) start = std::min<std::uint64_t>(start, l.start);
    }
    // The start > frames test must come first, or the unsigned subtraction would wrap. A start too
    // near the end moves back so that 16,384 frames fit, or to 0 in a shorter sample.
    if (start > frames || frames - start < 16384) start = frames > 16384 ? frames - 16384 : 0;
    std::vector<float> x;
    try {
        x = readSampleFrames(layer, start, 16384);
    } catch (const std::exception&) {
        return -200;
    }
    const std::uint64_t read = x.size() / channels;
    // The transform needs a power of two, so any frames read beyond m are dropped.
    const std::uint64_t m = largestPowerOfTwoAtMost(read);
    if (read == 0 || m < 1024) return -200;
    std::vector<double> P(m / 2 + 1, 0.0);
    std::vector<std::complex<double>> buffer(m);
    // At most two channels are used, and their powers are summed before weighting, so the louder
    // channel dominates the result.
    for (std::uint32_t c = 0; c < std::min<std::uint32_t>(channels, 2); ++c) {
        for (std::uint64_t j = 0; j < m; ++j)
            buffer[j] = x[j * channels + c] * (0.5 - 0.5 * std::cos(kTwoPi * double(j) / double(m)));
        forwardFft(buffer);
        for (std::uint64_t j = 1; j <= m / 2; ++j) P[j] += std::norm(buffer[j]);
    }
    const auto sinc = [](double v) {
        return std::abs(v) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v);
    };
    double weighted = 0, sum = 0;
    for (std::uint64_t j = 1; j <= m / 2; ++j) {
        const double F = double(j) / double(m);
        const double s = sinc(F);
        // Linear interpolation has a sinc squared response, hence the fourth power for energy.
        // This is the strength of the two nearest images relative to the tone at F cycles per
        // frame. At F = 0.01 (480 Hz at 48 kHz) it is about 2.0e-8, or -77 dB; at F = 0.5 it is
        // just above 1.
        const double I = std::abs(s) < 1e-9 ? 1.0 : std::pow(sinc(1 - F) / s, 4) + std::pow(sinc(1 + F) / s, 4);
        weighted += I * P[j];
        sum += P[j];
    }
    if (sum <= 1e-24) return -200;
    return static_cast<float>(10 * std::log10(std::max(weighted / sum, 1e-30)));
}

// Fills one slot per usable layer and sets the mask bit of the same index: main and r1 alone give
// mask 5. Slots without their bit hold no measurement. A nonzero mainFrames caps the main window
// only; 0 means no cap.
samples::BandProfile analyseBandProfile(const PipeSampleSet& set, ExportCounts& counts, BandAnalyser& analyser,
                                        std::uint64_t mainFrames) {
    samples::BandProfile profile;
    const SampleData* layers[4] = {&set.main, &set.r0, &set.r1, &set.r2};
    for (int i = 0; i < 4; ++i) {
        const SampleData& layer = *layers[i];
        // Absent or very short layers are passed over without being counted; only a layer that was
        // analysed and gave no result counts as unusable.
        if (!hasData(layer) || channelsOf(layer) == 0 || frameCount(layer) < 512) continue;
        auto [start, length] = bandWindow(layer, i == 0);
        if (i == 0 && mainFrames != 0) length = std::min(length, mainFrames);
        const auto slot = analyser.analyse(layer, start, length);
        if (!slot) {
            ++counts.unusable;
            continue;
        }
        profile.slots[static_cast<std::size_t>(i)] = *slot;
        profile.mask |= static_cast<std::uint8_t>(1u << i);
        ++counts.analysed;
    }
    return profile;
}

samples::BandProfile analyseBandProfile(const PipeSampleSet& set, ExportCounts& counts) {
    BandAnalyser analyser;
    return analyseBandProfile(set, counts, analyser);
}

namespace {

// A layer read through a sample reader (WAX, container entry) is read on the calling thread only;
// resident frames and plain files may be read by several threads at once.
bool readsThroughReader(const PipeSampleSet& set) {
    for (const SampleData* layer : {&set.main, &set.r0, &set.r1, &set.r2})
        if (layer->source && layer->source->hasReader()) return true;
    return false;
}

// Result of one set, written by a single thread and read by the caller after the helpers are
// joined.
struct BandOutcome {
    samples::BandProfile profile;
    std::size_t layers = 0;
    bool failed = false;
};

void analyseInto(const PipeSampleSet& set, BandAnalyser& analyser, BandOutcome& out) {
    try {
        // The local counts reach the outcome only when the whole set succeeds, so a failure in a
        // later layer leaves neither a partial profile nor a partial layer count.
        ExportCounts layers;
        out.profile = analyseBandProfile(set, layers, analyser, kLoadBandMainFrames);
        out.layers = layers.analysed;
    } catch (const std::exception&) {
        // A window that cannot be read leaves the pipe to the fundamental's band, as a table
        // without it would; the sample itself plays or fails on its own terms.
        out.failed = true;
    }
}

}  // namespace

// Gives a profile to each set that has main data and none yet. It collects the sets, analyses them
// in parallel, then runs the reader-backed ones and stores all results on the calling thread, so
// counts and sets are not changed concurrently.
void analyseUnrecordedBandProfiles(std::map<int, NoteSampleSets>& notes, BandProfilingCounts& counts) {
    std::vector<PipeSampleSet*> sets;
    for (auto& [note, perspectives] : notes)
        for (auto& set : perspectives.sets) {
            if (!set) continue;
            if (set->bandProfile() != nullptr) {
                ++counts.recorded;
                continue;
            }
            if (hasData(set->main)) sets.push_back(set.get());
        }
    // The analysis of a whole organ is some milliseconds per set (transforms of up to 65,536
    // frames): the sets are shared out among the processor's threads while the load waits.
    std::vector<BandOutcome> outcomes(sets.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        BandAnalyser analyser;
        // fetch_add hands each index to exactly one worker. Reader-backed sets are skipped here
        // and picked up after the join.
        for (std::size_t i; (i = next.fetch_add(1)) < sets.size();)
            if (!readsThroughReader(*sets[i])) analyseInto(*sets[i], analyser, outcomes[i]);
    };
    // One thread per eight sets, rounded up, and at most eight: 20 sets give 3, meaning two
    // helpers plus the calling thread. No sets give 0, which starts no helper.
    const std::size_t threads =
        std::min<std::size_t>({platform::usableProcessorCount(), 8, (sets.size() + 7) / 8});
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads: the calling thread does the rest
        }
    }
    work();
    // Joining must come before the outcomes are read; it is what makes the helpers' writes visible
    // here.
    for (std::thread& helper : helpers) helper.join();
    BandAnalyser analyser;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        if (readsThroughReader(*sets[i])) analyseInto(*sets[i], analyser, outcomes[i]);
        const BandOutcome& o = outcomes[i];
        if (o.failed) {
            ++counts.failed;
            continue;
        }
        counts.layers += o.layers;
        // Mask 0 means that no layer gave a usable spectrum; the set keeps no cached profile and
        // is counted as silent.
        if (o.profile.mask == 0) {
            ++counts.silent;
            continue;
        }
        sets[i]->cachedBandProfile = o.profile;
        ++counts.analysed;
    }
}

// Writes one record per distinct sample key. A set whose analysis gave nothing still gets a
// record, with mask 0.
std::string exportBandProfiles(const LoadedRanks& ranks, const std::filesystem::path& path, ExportCounts& counts) {
    std::map<std::string, samples::BandProfile> profiles;
    BandAnalyser analyser;
    forEachSet(ranks, [&](const PipeSampleSet& set) {
        if (set.mainOnly || !hasData(set.main)) return;
        // A resident main has no source to ask, so its path comes from the set itself.
        const std::filesystem::path file = set.main.source ? set.main.source->path() : set.mainFile;
        const std::string key = samples::sampleKeyForPath(file);
        // Sets sharing a main sample are analysed once; the first one visited supplies the
        // releases too.
        if (profiles.count(key) != 0) return;
        profiles[key] = analyseBandProfile(set, counts, analyser);
    });
    counts.records = profiles.size();
    return writeTable("band profile table", path, samples::serializeBandProfiles(profiles));
}

// Measures each streamed file once; resident layers have no source path here and are left out. If
// a file is used in two roles, the first visit decides the kind and so the window.
std::string exportRepitchQuality(const LoadedRanks& ranks, const std::filesystem::path& path, ExportCounts& counts) {
    std::map<std::string, float> values;
    const auto analyse = [&](const SampleData& layer, int kind) {
        if (!layer.source) return;
        const std::string key = samples::sampleKeyForPath(layer.source->path());
        if (values.count(key) != 0) return;
        const float q = repitchQuality(layer, kind);
        values[key] = q;
        if (q <= -200) ++counts.unusable;
        // The test above -199 keeps the -200 marker out of the count. The -66 limit affects only
        // this count; marking uses the threshold from its options.
        if (std::isfinite(q) && q > -199 && q <= -66) ++counts.twoPoint;
    };
    forEachSet(ranks, [&](const PipeSampleSet& set) {
        analyse(set.main, set.mainOnly ? 0 : 1);
        if (!set.mainOnly)
            for (const SampleData* r : {&set.r0, &set.r1, &set.r2}) analyse(*r, 2);
        for (const auto& pair : set.tremulant)
            if (pair) {
                analyse(pair->main, 1);
                analyse(pair->release, 2);
            }
    });
    counts.records = values.size();
    return writeTable("repitch quality table", path, serializeQualityTable(values));
}

// Collects the phase and match data already held by the sets, with no measurement here. Main-only
// sets are skipped, but their tremulant pairs are still recorded.
std::string exportDerivedValues(const LoadedRanks& ranks, const std::filesystem::path& sampleRoot,
                                const std::filesystem::path& path, ExportCounts& counts) {
    std::map<std::string, samples::PhaseRecord> records;
    const auto add = [&](const SampleData& main, const std::array<samples::ReleasePhaseMeasurement, 3>& phase,
                         const samples::ReleaseMatchData& match) {
        if (!main.source) return;
        // emplace keeps the first record for a name and ignores later uses of the same file.
        records.emplace(normalizeContainerName(startupCacheKey(sampleRoot, main.source->path())),
                        samples::PhaseRecord{phase, match});
    };
    forEachSet(ranks, [&](const PipeSampleSet& set) {
        if (!set.mainOnly) add(set.main, set.phase, set.match);
        for (const auto& pair : set.tremulant)
            if (pair) add(pair->main, pair->phase, pair->match);
    });
    counts.records = records.size();
    return writeTable("derived values table", path, samples::serializePhaseTable(records));
}

std::string bandExportLine(const ExportCounts& c) {
    return "band profiles: " + std::to_string(c.records) + " samples, " + std::to_string(c.analysed) +
           " layers analysed, " + std::to_string(c.unusable) + " without usable signal";
}

std::string qualityExportLine(const ExportCounts& c) {
    return "repitch quality: " + std::to_string(c.records) + " samples, " + std::to_string(c.twoPoint) +
           " with two-point interpolation, " + std::to_string(c.unusable) + " without usable signal";
}

// Sets or clears the two-point flag on each streamed layer from the quality table. Resident layers
// keep their flag and are not counted, and a file shared by several sets counts once per use.
void markTwoPointLayers(LoadedRanks& ranks, const std::map<std::string, float>& quality, const TwoPointOptions& options,
                        TwoPointCounts& counts) {
    // With a threshold of -200, or anything lower, no layer is marked, because a value must also
    // be above -199.
    const double threshold = std::clamp(options.thresholdDb, -200.0, 0.0);
    const auto mark = [&](SampleData& layer) {
        if (!layer.source) return;
        const auto it = quality.find(samples::containerKeyForPath(layer.source->path()));
        // With a threshold of -66, a layer at -77 is marked and one at -50 is not. A layer absent
        // from the table or with a non-finite value has its flag cleared.
        const bool on =
            it != quality.end() && std::isfinite(it->second) && it->second > -199 && it->second <= threshold;
        layer.twoPoint = on ? 1 : 0;
        ++counts.uses;
        if (on) ++counts.marked;
    };
    for (auto& [id, notes] : ranks)
        for (auto& [note, sets] : notes)
            for (auto& set : sets.sets) {
                if (!set) continue;
                mark(set->main);
                if (!set->mainOnly)
                    for (SampleData* r : {&set->r0, &set->r1, &set->r2}) mark(*r);
                for (auto& pair : set->tremulant)
                    if (pair) {
                        mark(pair->main);
                        mark(pair->release);
                    }
            }
}

std::string twoPointSummaryLine(const TwoPointCounts& counts, const TwoPointOptions& options) {
    // Clamped as in markTwoPointLayers, so the log shows the threshold that was applied.
    const double threshold = std::clamp(options.thresholdDb, -200.0, 0.0);
    const std::string quiet =
        options.quietReleaseAmplitude > 0
            ? std::to_string(static_cast<long long>(std::round(20 * std::log10(options.quietReleaseAmplitude)))) +
                  " dBFS"
            : "off";
    return "repitch quality: " + std::to_string(counts.marked) + " of " + std::to_string(counts.uses) +
           " sample uses with two-point interpolation (threshold " +
           std::to_string(static_cast<long long>(std::round(threshold))) + " dB, quiet releases " + quiet + ")";
}

// Despite its name it also marks the layers, so it has to run for the flags to be set from the
// registry. It returns false, with the flags untouched and nothing logged, when no container is
// mounted or the quality table is empty.
bool logRepitchQualitySummary(LoadedRanks& ranks, const TwoPointOptions& options) {
    const samples::ContainerRegistry& registry = samples::containerRegistry();
    // The mounted flag is checked before the table is touched; the acquire load keeps the table
    // read from moving ahead of it.
    if (!registry.mounted.load(std::memory_order_acquire) || registry.quality.empty()) return false;
    TwoPointCounts counts;
    markTwoPointLayers(ranks, registry.quality, options, counts);
    base::startLogString(twoPointSummaryLine(counts, options));
    return true;
}

}  // namespace sonnarius::loading
