/*
 * Loads an organ's noise recordings into RAM as stereo float frames at the engine rate and mixes
 * them into audio buses when controls change. NoiseEngine::configure loads the assets through
 * loadNoiseSample, hands them to a NoisePlayer, binds them to control keys and starts the player
 * last, after which no sample can be added. onEvent and startAutostart then occupy voice slots,
 * which NoisePlayer::mix advances block by block. NoiseMix clears its bus buffers, has the player
 * fill them, either ahead in premix or on demand, and adds them with a gain to the stereo output
 * in mixInto.
 */
#include "player/engine/living/noise_engine.h"
#include "common/shown_name.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "common/installed.h"
#include "common/pcm24.h"
#include "common/realtime.h"
#include "platform/file_stamp.h"
#include "platform/hmac_sha256.h"
#include "platform/regular_file.h"
#include "player/base/memory_ran_out.h"
#include "player/engine/kernels/cpu_features.h"
#include "player/engine/kernels/engine_rate.h"
#include "player/engine/living/noise_wave.h"
#include "player/pages/page_cache.h"
#include "player/pages/source_data.h"
#include "player/samples/container_registry.h"
#include "player/samples/riff_wave.h"
#include "player/samples/sample_reader.h"
#include "player/samples/sample_reading.h"

namespace sonnarius::engine::living {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Tested on the text itself, because std::filesystem sees "C:/a.wav" as a relative path on systems
// without drive letters. "C:a.wav" has no separator in third place and does not match here.
bool hasDrivePrefix(const std::string& name) {
    return name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
           (name[2] == '\\' || name[2] == '/');
}

// organ.json is written with either separator; the files are found with forward slashes.
std::string forwardSlashes(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// Joins root, folder and candidate and refuses a result outside root. The check works on the text
// of the paths and needs nothing on disk, so it also serves names that exist only as container
// entries.
fs::path resolveCandidate(const fs::path& root, const std::string& folder, const std::string& candidate) {
    const std::string name = forwardSlashes(candidate);
    const fs::path asPath(name);
    if (hasDrivePrefix(candidate) || asPath.has_root_name() || asPath.is_absolute() || name.rfind("//", 0) == 0) {
        fail("absolute noise sample path is forbidden");
    }
    const fs::path base = root.lexically_normal();
    const fs::path path = (root / forwardSlashes(folder) / asPath).lexically_normal();
    const fs::path relative = path.lexically_relative(base);
    // With root "/o", folder "n" and candidate "../../x.wav" the joined path is "/x.wav", which is
    // "../x.wav" relative to root, so the leading ".." gives it away. A ".." that stays below root
    // has been folded away by then and passes.
    if (path.empty() || relative.empty() || *relative.begin() == "..") fail("noise path escapes sample root");
    return path;
}

// Only a missing path counts as "not here" and lets the search go on to the next candidate. Other
// errors, such as denied permission, are thrown, so that they are reported as what they are.
bool regularFile(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) return false;
        throw fs::filesystem_error("status", path, error);
    }
    return fs::is_regular_file(status);
}

// Bus and sample never overlap: the sample bank is not a bus.
void addFrames(float* __restrict to, const float* __restrict from, std::uint64_t count) {
    std::uint64_t k = 0;
    for (; k + 8 <= count; k += 8) {
        for (std::uint64_t j = 0; j < 8; ++j) to[k + j] += from[k + j];
    }
    for (; k < count; ++k) to[k] += from[k];
}

// Adds up to kNoiseTile sources into a bus in one pass: the bus is loaded and stored once per
// tile instead of once per voice, which made the store traffic the mix's cost with every slot
// busy. Each bus value still gets its sources added one after another in slot order, so the
// result is that of adding the voices one by one.
constexpr std::size_t kNoiseTile = 8;

// Eight floats as one value: 256-bit registers in the wide form, two 128-bit ones in the plain
// form. Loaded and stored through memcpy, as the bus and the sample bank have no alignment.
using Floats8 = float __attribute__((vector_size(32)));

// `count` is in floats. The number of sources is a template argument, so the inner loops have a
// constant length and can be unrolled. For 20 floats two rounds of eight go through vectors and
// the last four are added one at a time, with the sources in the same order.
template <std::size_t Sources>
[[gnu::always_inline]] inline void sumTileOf(float* to, const float* const* from, std::uint64_t count) {
    std::uint64_t k = 0;
    for (; k + 8 <= count; k += 8) {
        Floats8 acc;
        std::memcpy(&acc, to + k, sizeof acc);
        for (std::size_t v = 0; v < Sources; ++v) {
            Floats8 x;
            std::memcpy(&x, from[v] + k, sizeof x);
            acc += x;
        }
        std::memcpy(to + k, &acc, sizeof acc);
    }
    for (; k < count; ++k) {
        float acc = to[k];
        for (std::size_t v = 0; v < Sources; ++v) acc += from[v][k];
        to[k] = acc;
    }
}

// Turns the run-time number of sources into the constant sumTileOf needs. Zero or more than eight
// sources add nothing, so the caller has to cut its list into tiles first.
[[gnu::always_inline]] inline void sumTile(float* __restrict to, const float* const* from, std::size_t sources,
                                           std::uint64_t count) {
    switch (sources) {
        case 8: return sumTileOf<8>(to, from, count);
        case 7: return sumTileOf<7>(to, from, count);
        case 6: return sumTileOf<6>(to, from, count);
        case 5: return sumTileOf<5>(to, from, count);
        case 4: return sumTileOf<4>(to, from, count);
        case 3: return sumTileOf<3>(to, from, count);
        case 2: return sumTileOf<2>(to, from, count);
        case 1: return sumTileOf<1>(to, from, count);
        default: return;
    }
}

// 19 sources go in as tiles of 8, 8 and 3, each adding onto what the one before left in the bus.
// The chain is forced inline so that the body is compiled with the instruction set of its caller,
// which is all that sets the plain and the wide form apart.
[[gnu::always_inline]] inline void sumSources(float* to, const float* const* from, std::size_t sources,
                                              std::uint64_t count) {
    for (std::size_t v = 0; v < sources; v += kNoiseTile)
        sumTile(to, from + v, std::min(kNoiseTile, sources - v), count);
}

void sumSourcesPlain(float* to, const float* const* from, std::size_t sources, std::uint64_t count) {
    sumSources(to, from, sources, count);
}

// The same loop with 256-bit vectors where the processor has them (element-wise, so the sums are
// the same as the narrow form's).
__attribute__((target("avx2"))) void sumSourcesWide(float* to, const float* const* from, std::size_t sources,
                                                    std::uint64_t count) {
    sumSources(to, from, sources, count);
}

// Runs `step`; an error it raises names `file` (once: a message that already names it stays).
template <class Step>
void naming(const fs::path& file, Step&& step) {
    // A message that already has the name is rethrown unchanged and keeps its exception type;
    // otherwise the error becomes a runtime_error with the name appended. Nested calls for the
    // same file therefore name it once.
    try {
        step();
    } catch (const std::exception& e) {
        const std::string message = e.what();
        const std::string name = shownName(file);
        if (message.find(name) != std::string::npos) throw;
        throw std::runtime_error(message + ": " + name);
    }
}

// Meant for values of zero or more: 2.4 gives 2 and 2.5 gives 3. The cast to unsigned has no room
// for a negative result.
std::uint64_t roundHalfAway(double v) { return static_cast<std::uint64_t>(std::floor(v + 0.5)); }

}  // namespace

// Without an installed page cache the readers are empty, and loadNoiseSample then takes loose
// plain files only: it skips the container lookup and refuses WAX.
NoiseSampleReaders pipeSampleReaders() {
    snstream::PageCache* cache = Installed<snstream::PageCache>::find();
    if (cache == nullptr) return {};
    return {cache->hooks.dataProvider.load(), cache->hooks.sampleFormatWax.load()};
}

// Finds the recording, checks its sizes against `remaining` (in bytes), reads its 24-bit audio
// into scratch memory and resamples it to stereo floats at `rate`. Failures are thrown; configure
// catches them and leaves that one noise out.
NoiseSample loadNoiseSample(const organ::NoiseAsset& asset, const fs::path& root, std::uint32_t rate, std::uint64_t bus,
                            std::uint64_t remaining, const NoiseSampleReaders& readers) {
    if (rate < kernels::kMinEngineRate || rate > kernels::kMaxEngineRate) fail("bad target sample rate");
    // The first candidate that exists: the mounted container's entry (as a pipe's path is looked
    // up there first), else a file.
    fs::path found;
    std::optional<snstream::ContainerSourceData> entry;
    std::string tried;
    for (const std::string& candidate : asset.candidates) {
        const fs::path path = resolveCandidate(root, asset.relativeToSampleRoot, candidate);
        // The search is over once a path is found, but the loop still runs so that
        // resolveCandidate checks the remaining candidates: a forbidden path fails the asset even
        // when an earlier one exists.
        if (!found.empty()) continue;
        if (readers.data != nullptr) {
            // The entry is read whole when it is taken: one larger than the loader's budget is
            // refused before that.
            const ContainerEntry* stored =
                Installed<samples::SampleReading>::find() != nullptr ? samples::findContainerEntry(path) : nullptr;
            // The input may be up to twice the remaining budget, the same bound the audio data
            // meets further down. Halving the stored size avoids a doubling that could overflow.
            if (stored != nullptr && stored->storedSize / 2 > remaining) {
                fail("noise input exceeds loader budget: " + shownName(path));
            }
            naming(path, [&] { entry = readers.data->containerEntry(path, false, true, samples::kNoiseWords); });
            if (entry) {
                found = path;
                continue;
            }
        }
        // Something there that is no file (a FIFO, a device, a folder) is named as what it is: it
        // would be waited on or read as noise.
        if (const std::string what = platform::notRegularFileText(path); !what.empty())
            fail("the noise recording " + shownName(path) + " " + what);
        if (regularFile(path)) {
            found = path;
        } else {
            // Collected only for the error message, so that a missing asset lists each place that
            // was looked at.
            tried += (tried.empty() ? "" : ", ") + path.string();
        }
    }
    if (found.empty())
        fail("missing noise asset: " + asset.sampleId + " / " + asset.edge + " / " + asset.perspective +
             " (no file at " + tried + ")");
    const std::string ext = found.extension().string();
    // An entry brings its own reader, so its extension does not matter here; only a loose file is
    // taken for WAX by its name.
    const bool wax = !entry && (ext == ".wax" || ext == ".WAX");
    // Read as a plain file, a WAX file would give its ciphertext as audio.
    if (wax && (readers.data == nullptr || !readers.wax)) {
        fail("WAX noise sample without sampleformat=wax: " + shownName(found));
    }

    NoiseWaveHeader h;
    std::unique_ptr<snstream::SourceDataReader> reader;
    std::optional<NoiseWaveFile> file;  // a loose file, opened once for its header and its audio
    naming(found, [&] {
        // An entry's format comes with it and is copied into the header form a loose file would
        // give, so the code below handles both alike. Its loops are copied too, as a held noise
        // needs them.
        if (entry) {
            h.formatTag = static_cast<std::uint16_t>(entry->formatTag);
            h.channels = static_cast<std::uint16_t>(entry->channels);
            h.bitsPerSample = static_cast<std::uint16_t>(entry->bits);
            h.sampleRate = entry->rate;
            h.dataSize = entry->dataSize;
            h.dataFound = true;
            for (const samples::SampleLoop& loop : entry->loops) h.loops.push_back({loop.start, loop.end});
            checkNoiseFormat(h, found.string());
            reader = std::move(entry->reader);
            // The budget checks and the scratch buffer go by the header's length, so the reader
            // has to agree with it before it is asked for that many bytes.
            if (!reader || reader->dataSize() != h.dataSize) fail("noise container data/header length mismatch");
            return;
        }
        file.emplace(found);
        h = file->header();
    });
    const std::uint64_t channels = h.channels;
    // Three bytes to a sample. 6000 bytes of stereo are 1000 frames, and going from 44100 to 48000
    // Hz these become 1088.4, rounded up to 1089.
    const std::uint64_t frames = h.dataSize / (channels * 3);
    const double exact = std::ceil(static_cast<double>(frames) * rate / h.sampleRate);
    // Refuses an empty recording, which keeps `frames - 1` and `outFrames - 1` below from wrapping
    // round. Written as a negated comparison, it also catches a value that is not a number; the
    // upper bound keeps the cast within 64 bits.
    if (!(exact > 0) || exact > 9.2e18) fail("noise resampling overflow");
    const auto outFrames = static_cast<std::uint64_t>(exact);
    // An output frame takes eight bytes, two floats. Dividing the budget instead of multiplying
    // the frames cannot overflow. Both limits are checked before the buffers are allocated.
    if (outFrames > remaining / 8) fail("noise sample exceeds RAM allocation limit");
    if (h.dataSize > 2 * remaining) fail("noise input exceeds loader budget");

    // The decrypted audio is scratch: wiped before it is freed, also when a read throws.
    struct Scratch {
        std::vector<std::uint8_t> bytes;
        bool wipe = false;
        ~Scratch() {
            if (wipe) wipeBytes(bytes.data(), bytes.size());
        }
    } scratch;
    base::resizeOrRanOut(scratch.bytes, h.dataSize,
                         [&] { return "the audio of the noise recording " + found.string(); });
    // The WAX reader is not opened until the read below, so `reader` is still null for such a file
    // and `wax` has to be asked as well. The audio of a loose plain file is not wiped.
    scratch.wipe = reader != nullptr || wax;
    std::vector<std::uint8_t>& data = scratch.bytes;
    naming(found, [&] {
        if (wax) {
            // Opened once the budget allows it: a WAX reader may hold the whole file resident.
            reader = readers.data->waxReader(found);
            if (!reader || reader->dataOffset() != h.dataOffset || reader->dataSize() != h.dataSize) {
                fail("noise WAX data/header length mismatch");
            }
            // The reader opened the path again: it must be the file the header came from.
            const samples::SampleReader* opened = reader->sampleReader();
            if (opened != nullptr && opened->fileStamp && file && *opened->fileStamp != file->stamp())
                fail("it " + platform::fileChangeText(file->stamp(), *opened->fileStamp));
        }
        if (reader) {
            // The pipes' reader: a WAX file's blocks are authenticated, an entry's digest checked.
            reader->readRange(0, data.size(), data.data());
            return;
        }
        file->readAudio(data.data());
    });
    // The audio is in scratch now. Letting the reader go here frees whatever it holds before the
    // output frames are allocated.
    reader.reset();

    NoiseSample out;
    base::resizeOrRanOut(out.frames, outFrames * 2, [&] {
        return "the frames of the noise recording " + shownName(found) + " at " + std::to_string(rate) + " Hz";
    });
    // Source frames per output frame: 0.91875 from 44100 to 48000 Hz. Output frame 2 then lies at
    // 1.8375 and is made of 0.1625 of source frame 1 and 0.8375 of frame 2.
    const double step = static_cast<double>(h.sampleRate) / rate;
    auto source = [&](std::uint64_t frame, std::uint64_t c) {
        // The interpolation asks for frame n + 1 even when n is the last one; holding the last
        // frame keeps that read inside the data. A mono recording gives its one channel to both
        // sides.
        frame = std::min(frame, frames - 1);
        return pcm24Sample(&data[(frame * channels + (channels == 2 ? c : 0)) * 3]);
    };
    for (std::uint64_t i = 0; i < outFrames; ++i) {
        const double p = std::min(static_cast<double>(i) * step, static_cast<double>(frames - 1));
        const auto n = static_cast<std::uint64_t>(p);
        const auto f = static_cast<float>(p - static_cast<double>(n));
        for (std::uint64_t c = 0; c < 2; ++c) {
            out.frames[i * 2 + c] = (1.0f - f) * source(n, c) + f * source(n + 1, c);
        }
    }
    out.bus = bus;
    out.loop = asset.loop;
    if (asset.loop) {
        if (h.loops.empty()) fail("blower/held noise has no smpl loop: " + shownName(found));
        // The last loop in the file is the one used. Its end is the last frame played, not the one
        // after it, so an end equal to `frames` is already out of range.
        const NoiseLoop& loop = h.loops.back();
        if (loop.start >= loop.end || loop.end >= frames) fail("invalid noise loop markers: " + shownName(found));
        const double ratio = static_cast<double>(rate) / h.sampleRate;
        // The markers move with the resampling: from 44100 to 48000 Hz a start at 441 becomes 480.
        // Rounding could put a marker past the last output frame, hence the clamp, and could make
        // a very short loop collapse, hence the check after it.
        out.loopStart = std::min(roundHalfAway(loop.start * ratio), outFrames - 1);
        out.loopEnd = std::min(roundHalfAway(loop.end * ratio), outFrames - 1);
        if (out.loopStart >= out.loopEnd) fail("noise loop too short after resampling: " + shownName(found));
        // Ten milliseconds, 480 frames at 48000 Hz, but at most half the loop. With more than
        // half, the frames faded in at the start would overlap those faded out at the end.
        out.crossfade = std::min<std::uint64_t>((out.loopEnd - out.loopStart + 1) / 2, rate / 100);
    }
    return out;
}

// ---- Player ----

NoisePlayer::NoisePlayer(std::uint64_t busCount, std::size_t slots)
    : busCount_(busCount),
      slots_(slots),
      runSource_(slots),
      runBus_(slots),
      busSources_(slots),
      wide_(kernels::processorHasAvx2Fma()) {
    // The run and source lists have one entry per slot. As mix notes at most one run for a slot,
    // they never have to grow while audio is running.
    if (busCount < 1 || slots == 0) throw std::invalid_argument("invalid noise engine capacity");
}

std::size_t NoisePlayer::addSample(NoiseSample sample) {
    // Adding may move the sample list in memory, so it has to be finished before voices play from
    // it. start() ends this phase.
    if (started_) throw std::logic_error("cannot change RAM samples after start");
    if (sample.bus >= busCount_ || sample.frames.empty() || sample.frames.size() % 2 != 0) {
        throw std::invalid_argument("invalid stereo sample/bus");
    }
    if (sample.loop) {
        if (sample.loopStart >= sample.loopEnd || sample.loopEnd >= sample.frameCount()) {
            throw std::invalid_argument("invalid noise loop markers");
        }
        // mix and mixVoice rely on the crossfade being at most half the loop, so it is limited
        // here too, whoever made the sample. Zero is allowed and means a plain jump from end to
        // start.
        sample.crossfade = std::min((sample.loopEnd - sample.loopStart + 1) / 2, sample.crossfade);
    } else {
        sample.crossfade = 0;
    }
    samples_.push_back(std::move(sample));
    return samples_.size() - 1;
}

// Takes the first free slot and returns its number, or -1 when the player is not started, the
// sample is unknown or all slots are busy. A sounding voice is never displaced.
std::int64_t NoisePlayer::startVoice(std::uint64_t sample) noexcept {
    if (!started_ || sample >= samples_.size()) return -1;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        NoiseSlot& s = slots_[i];
        if (s.active) continue;
        s.sample = sample;
        s.position = 0;
        // The generation tells this voice from earlier ones in the same slot. It skips zero when
        // it wraps, so no started voice carries zero.
        s.generation = s.generation + 1 == 0 ? 1 : s.generation + 1;
        s.active = true;
        return static_cast<std::int64_t>(i);
    }
    return -1;
}

// The generation has to match because the slot may have been reused. If slot 3 was noted with
// generation 7 and now plays generation 8, the late stop does nothing.
void NoisePlayer::stopVoice(std::uint64_t slot, std::uint64_t generation) noexcept {
    if (slot < slots_.size() && slots_[slot].active && slots_[slot].generation == generation) {
        slots_[slot].active = false;
    }
}

std::size_t NoisePlayer::activeVoices() const noexcept {
    return static_cast<std::size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const NoiseSlot& s) { return s.active; }));
}

void NoisePlayer::mix(std::span<float* const> buses, std::uint64_t n) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    // A voice whose whole block is a plain run (the usual case) is only noted here and summed
    // with the other such voices of its bus below; one that meets its loop's crossfade or its
    // end in this block is mixed on its own, frame by frame where it must.
    if (n == 0) return;
    std::size_t runs = 0;
    for (NoiseSlot& slot : slots_) {
        if (!slot.active) continue;
        const NoiseSample& s = samples_[slot.sample];
        float* bus = s.bus < buses.size() ? buses[s.bus] : nullptr;
        // A voice whose bus is not supplied is skipped without moving its position, so it goes on
        // from the same frame once the bus is there.
        if (bus == nullptr) continue;
        std::uint64_t a = slot.position;
        if (a >= s.frameCount() && s.loop) a = s.loopStart;
        if (s.loop && a > s.loopEnd) a = s.loopStart;
        // First frame of the loop's crossfade, or the sample's end if it does not loop. With 1000
        // frames, no loop and a block of 64, a voice at 936 ends exactly at 1000 and is still a
        // plain run; one at 940 goes to mixVoice.
        const std::uint64_t fadeFrom = s.loop ? s.loopEnd + 1 - s.crossfade : s.frameCount();
        if (a < s.frameCount() && a + n <= fadeFrom) {
            runSource_[runs] = s.frames.data() + a * 2;
            runBus_[runs] = s.bus;
            ++runs;
            slot.position = a + n;
            // Reached only with a crossfade of zero: otherwise a plain run stops at or before the
            // fade, which begins no later than loopEnd.
            if (s.loop && slot.position > s.loopEnd) {
                slot.position = s.loopStart + s.crossfade;
            } else if (!s.loop && slot.position >= s.frameCount()) {
                // The slot is free from here on, but the run noted above keeps its pointer into
                // the sample, so the last frames are still summed below.
                slot.active = false;
            }
            continue;
        }
        mixVoice(slot, bus, n);
    }
    if (runs == 0) return;
    for (std::uint64_t b = 0; b < buses.size() && b < busCount_; ++b) {
        std::size_t count = 0;
        // Gathers the runs of one bus in slot order. A bus passed as null has no runs noted, so
        // its count stays zero and its pointer is not used.
        for (std::size_t r = 0; r < runs; ++r)
            if (runBus_[r] == b) busSources_[count++] = runSource_[r];
        if (count == 0) continue;
        if (wide_) {
            sumSourcesWide(buses[b], busSources_.data(), count, n * 2);
        } else {
            sumSourcesPlain(buses[b], busSources_.data(), count, n * 2);
        }
    }
}

// Mixes one voice piece by piece: a plain run, then the crossfade frame by frame, then the jump
// back. A loop shorter than the block can go round several times in one call. Each round moves on
// by at least one frame, so the loop ends.
void NoisePlayer::mixVoice(NoiseSlot& slot, float* bus, std::uint64_t n) noexcept {
    const NoiseSample& s = samples_[slot.sample];
    const std::uint64_t count = s.frameCount();
    const float* frames = s.frames.data();
    const std::uint64_t g = s.crossfade;
    std::uint64_t i = 0;
    while (i < n && slot.active) {
        std::uint64_t a = slot.position;
        if (a >= count) {
            if (!s.loop) {
                slot.active = false;
                break;
            }
            a = s.loopStart;
        }
        if (s.loop && a > s.loopEnd) a = s.loopStart;
        const std::uint64_t fadeFrom = s.loop ? s.loopEnd + 1 - g : count;
        if (a < fadeFrom) {
            // A plain run up to the loop's crossfade (or the sample's end): a copy the compiler
            // can vectorise.
            const std::uint64_t run = std::min(n - i, fadeFrom - a);
            addFrames(bus + i * 2, frames + a * 2, run * 2);
            i += run;
            slot.position = a + run;
        } else {
            // The loop's last g frames blend into the frames after its start.
            const std::uint64_t k = a + g - s.loopEnd;
            const float h = static_cast<float>(k) / static_cast<float>(g + 1);
            const std::uint64_t other = s.loopStart + k - 1;
            bus[i * 2] += h * frames[other * 2] + (1.0f - h) * frames[a * 2];
            bus[i * 2 + 1] += h * frames[other * 2 + 1] + (1.0f - h) * frames[a * 2 + 1];
            ++i;
            slot.position = a + 1;
        }
        if (s.loop && slot.position > s.loopEnd) {
            // The first g frames of the loop were already heard in the fade, so playing resumes
            // after them: at 104 in the case above. Resuming at loopStart would repeat them.
            slot.position = s.loopStart + g;
        } else if (!s.loop && slot.position >= count) {
            slot.active = false;
        }
    }
}

// ---- Engine ----

void NoiseEngine::configure(const organ::NoiseConfig& config, const fs::path& root, std::uint32_t rate,
                            std::size_t slots, std::uint64_t ramLimit, const NoiseSampleReaders& readers) {
    // Checked before anything is reset, so a configuration without buses leaves the present set-up
    // as it was. Later errors that are thrown leave the engine without a player, and onEvent then
    // returns false.
    if (config.buses.empty()) fail("noise has no audio buses");
    player_.reset();
    bindings_.clear();
    autostart_.clear();
    autostarted_.clear();
    ramUsed_ = 0;
    loaded_ = 0;
    buses_ = config.buses;
    auto player = std::make_unique<NoisePlayer>(buses_.size(), slots);
    std::map<std::string, std::uint64_t> busIndex;
    for (std::size_t i = 0; i < buses_.size(); ++i) {
        if (!busIndex.emplace(buses_[i], i).second) fail("repeated noise bus");
    }
    struct Pending {
        std::vector<std::uint64_t> on, off;
        bool loop = false;
    };
    // Several assets can share one control, for instance its on and off noises. They are collected
    // per key first because bindControls accepts a key only once.
    std::map<NoiseControlKey, Pending> pending;
    std::vector<std::uint64_t> autostart;
    leftOut_.clear();
    for (const organ::NoiseAsset& asset : config.assets) {
        // One noise that cannot be loaded is left out, said with its file and why: the others
        // still play.
        std::uint64_t index = 0;
        try {
            const auto bus = busIndex.find(asset.bus);
            if (bus == busIndex.end()) fail("unknown noise bus: " + asset.bus);
            if (!asset.autostart && asset.edge != "on" && asset.edge != "off")
                fail("non-autostart noise without on/off edge");
            // Stops at zero instead of wrapping round to a huge budget.
            const std::uint64_t remaining = ramLimit - std::min(ramUsed_, ramLimit);
            NoiseSample sample = loadNoiseSample(asset, root, rate, bus->second, remaining, readers);
            const std::uint64_t bytes = sample.frames.size() * sizeof(float);
            if (bytes > remaining) fail("RAM noise bank limit exceeded");
            index = player->addSample(std::move(sample));
            // Counted only after the player has taken the sample, so an asset that is left out
            // uses up none of the budget.
            ramUsed_ += bytes;
        } catch (const std::exception& e) {
            leftOut_.push_back(asset.sampleId + " / " + asset.edge + " / " + asset.perspective + ": " + e.what());
            continue;
        }
        ++loaded_;
        if (asset.autostart) {
            autostart.push_back(index);
            continue;
        }
        Pending& binding = pending[{asset.trigger.kind, asset.trigger.manual, asset.trigger.number}];
        (asset.edge == "on" ? binding.on : binding.off).push_back(index);
        // One looped asset is enough to mark the whole binding: all voices its "on" edge starts
        // are then recorded and stopped at the "off" edge, the unlooped ones among them.
        if (asset.loop) binding.loop = true;
    }
    // The player has to be in place before binding, as bindControls checks the indices against its
    // sample count and would refuse them all without it.
    player_ = std::move(player);
    try {
        for (auto& [key, p] : pending) bindControls(key, std::move(p.on), std::move(p.off), p.loop);
        for (const std::uint64_t index : autostart) {
            if (index >= player_->sampleCount()) throw std::out_of_range("invalid noise sample id");
        }
    } catch (...) {
        player_.reset();
        bindings_.clear();
        throw;
    }
    autostart_ = std::move(autostart);
    // Room for one voice per autostart noise, so that startAutostart does not allocate.
    autostarted_.reserve(autostart_.size());
    player_->start();
}

void NoiseEngine::bindControls(const NoiseControlKey& key, std::vector<std::uint64_t> on,
                               std::vector<std::uint64_t> off, bool loop) {
    const std::size_t count = player_ ? player_->sampleCount() : 0;
    for (const std::uint64_t i : on) {
        if (i >= count) throw std::out_of_range("invalid noise sample id");
    }
    for (const std::uint64_t i : off) {
        if (i >= count) throw std::out_of_range("invalid noise sample id");
    }
    Binding binding;
    binding.loop = loop;
    // Room for every voice an "on" edge can record, so recording never allocates.
    if (loop) binding.voices.reserve(on.size());
    binding.on = std::move(on);
    binding.off = std::move(off);
    // emplace leaves an existing binding alone, so a repeated key is reported instead of losing
    // its samples unnoticed.
    if (!bindings_.emplace(key, std::move(binding)).second) throw std::logic_error("duplicate noise control binding");
}

// Starts the samples in turn; one that finds no free slot is passed over. With a `record`, slot
// and generation are noted for the later stop, but only within the reserved room, as growing the
// list would allocate in the block.
void NoiseEngine::startInto(const std::vector<std::uint64_t>& samples, Binding* record) noexcept {
    for (const std::uint64_t index : samples) {
        const std::int64_t slot = player_->startVoice(index);
        if (slot < 0 || record == nullptr || record->voices.size() == record->voices.capacity()) continue;
        const auto s = static_cast<std::uint64_t>(slot);
        record->voices.push_back({s, player_->slot(s).generation});
    }
}

// Returns whether the key has a binding, not whether something sounded. A repeated value starts
// nothing, so a control reported as on twice does not play its noise twice.
bool NoiseEngine::onEvent(const NoiseControlKey& key, bool value) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (!player_) return false;
    const auto it = bindings_.find(key);
    if (it == bindings_.end()) return false;
    Binding& b = it->second;
    if (b.last == value) return true;
    b.last = value;
    if (!value && b.loop) {
        // Stopped before the "off" samples start, so that the slots given up here can serve them.
        // A voice that ended by itself in the meantime is recognised by its generation.
        for (const Voice& v : b.voices) player_->stopVoice(v.slot, v.generation);
        b.voices.clear();
    }
    startInto(value ? b.on : b.off, value && b.loop ? &b : nullptr);
    return true;
}

// Tries the whole list even after a failure and returns false if one noise found no slot. Each
// call starts the list again from the beginning.
bool NoiseEngine::startAutostart() noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (!player_ || !player_->started()) return false;
    bool all = true;
    for (const std::uint64_t index : autostart_) {
        const std::int64_t slot = player_->startVoice(index);
        if (slot < 0) {
            all = false;
            continue;
        }
        if (autostarted_.size() < autostarted_.capacity()) {
            autostarted_.push_back(
                {static_cast<std::uint64_t>(slot), player_->slot(static_cast<std::size_t>(slot)).generation});
        }
    }
    return all;
}

// Keys of a manual use kind 0, which boundKeys leaves out of its list.
void NoiseEngine::keyState(std::int32_t manualId, std::int32_t key, bool held) {
    onEvent(NoiseControlKey{0, manualId, key}, held);
}

void NoiseEngine::onEvent(const logic::NoiseTriggerKey& key, bool value) {
    onEvent(NoiseControlKey{key.kind, key.a, key.b}, value);
}

std::vector<NoiseControlKey> NoiseEngine::boundKeys() const {
    std::vector<NoiseControlKey> keys;
    for (const auto& [key, binding] : bindings_) {
        if (key.kind != 0) keys.push_back(key);
    }
    return keys;
}

// ---- Block mix ----

NoiseMix::NoiseMix(NoiseEngine& engine, NoiseBindingPoll* poll)
    : engine_(engine),
      poll_(poll),
      busCount_(engine.configured() ? engine.buses().size() : 0),
      buffers_(kMaxPremixFrames / kPiece * busCount_ * kPiece * 2),
      pointers_(busCount_) {}

// The buffer is ordered by piece, then bus, then stereo frames. With two buses and pieces of P
// frames, piece 1 begins at float 4P and its second bus at 6P. The whole piece is cleared first
// because the player adds to what is there.
void NoiseMix::mixPiece(std::size_t piece, std::uint64_t frames) noexcept {
    float* base = buffers_.data() + piece * busCount_ * kPiece * 2;
    std::fill_n(base, busCount_ * kPiece * 2, 0.0f);
    for (std::size_t b = 0; b < busCount_; ++b) pointers_[b] = base + b * kPiece * 2;
    engine_.player().mix(pointers_, frames);
}

// Mixes a block ahead of mixInto, polling the bindings once for all of it. A block longer than the
// buffers is not premixed; mixInto then does the work itself. The bus count dates from
// construction, so the engine has to be configured before this object is made.
void NoiseMix::premix(std::uint64_t frames) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (busCount_ == 0 || frames > kMaxPremixFrames) return;
    if (poll_ != nullptr) poll_->pollNoiseBindings();
    for (std::uint64_t start = 0, piece = 0; start < frames; start += kPiece, ++piece) {
        mixPiece(piece, std::min(kPiece, frames - start));
    }
    premixed_ = true;
    premixedFrames_ = frames;
}

void NoiseMix::mixInto(float* out, std::uint64_t frames, float gain) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (busCount_ == 0) return;
    // The premixed audio is used only for a block of the same length.
    const bool premixed = premixed_ && premixedFrames_ == frames;
    int audible = 0;  // or-ed without a branch, so the bus loop vectorises
    for (std::uint64_t start = 0, piece = 0; start < frames; start += kPiece, ++piece) {
        const std::uint64_t n = std::min(kPiece, frames - start);
        std::size_t use = piece;
        if (!premixed) {
            if (poll_ != nullptr) poll_->pollNoiseBindings();
            // Without a premix the pieces take turns in the first buffer, each polled, mixed and
            // added before the next, so the block may have any length.
            mixPiece(0, n);
            use = 0;
        }
        float* o = out + start * 2;
        const float* base = buffers_.data() + use * busCount_ * kPiece * 2;
        for (std::size_t b = 0; b < busCount_; ++b) {
            const float* bus = base + b * kPiece * 2;
            for (std::uint64_t i = 0; i < n * 2; ++i) {
                // Looks at the bus before the gain is applied, so noise counts as audible even at
                // a gain of zero.
                audible |= bus[i] != 0.0f ? 1 : 0;
                o[i] += bus[i] * gain;
            }
        }
    }
    // A premix serves one block; left set, the next block would repeat the same audio.
    premixed_ = false;
    if (audible != 0) audible_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace sonnarius::engine::living
