// snc2 against FLAC (default level) on the same 24-bit stereo data: coded size and decode speed.
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <vector>

#include "common/aes_ctr.h"
#include "common/snc2_encoder.h"
#include "player/samples/snc2_decoder.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/test_signals.h"
#include "tests/support/samples/scoped_sample_reading.h"
#if __has_include("tools/demo/demo_organ.h")
#include "player/samples/wav_file.h"
#include "tools/demo/demo_organ.h"

using namespace sonnarius::samples;
// Set only when the demo header is found, this gates the two demo corpora and the branches in
// corpus() that reach them.
#define SN_HAVE_DEMO_ORGAN 1
#endif

namespace {

using namespace sonnarius;
using fixtures::SignalKind;

// The data sets: the demo organ's samples, the same with a recorded room's noise floor, a
// synthetic organ-like tone with hiss, white noise. The demo organ's pipes are noise-free sums of
// sines, which no recording is; the noise floor (Gaussian, about -90 dBFS RMS, independent per
// channel) makes the comparison of coded sizes a realistic one.
enum class Set { demo, demoRoom, organ, noise };

// 192,000 frames, so one synthetic pipe is 1,152,000 bytes as PCM24 stereo. The demo sets don't
// use this constant; their lengths come from the WAV files.
constexpr std::size_t kFrames = 48000 * 4;  // 4 s per pipe at 48 kHz
constexpr int kPipes = 6;

// totalFrames must equal the sum of the samples' lengths, because the frames/s counters are worked
// out from it and not from what a decoder delivers.
struct Corpus {
    std::vector<fixtures::StereoSignal> samples;
    std::size_t totalFrames = 0;
};

#ifdef SN_HAVE_DEMO_ORGAN
// The demo organ's main samples: every rank, one perspective, every sixth note, 2 s each.
const Corpus& demoCorpus() {
    // Filled by the first benchmark that asks and kept for the whole process. An empty sample list
    // is the mark of "not built yet". The temporary folder can go once the block ends, as the
    // samples are by then in memory.
    static Corpus c;
    if (c.samples.empty()) {
        fixtures::TempFolder folder;
        demo::DemoOrganOptions options;
        options.perspectives = 1;
        options.noteStep = 6;
        options.mainSeconds = 2.0;
        // The recordings the figures in docs/development.md were measured on: 44.1 kHz, short dry releases.
        options.sampleRate = 44100;
        options.releaseSeconds = 0.2;
        options.releaseDecaySeconds = 0;
        demo::writeDemoSamples(demo::makeDemoOrganPlan(options), folder.path());
        for (const auto& file : std::filesystem::recursive_directory_iterator(folder.path())) {
            // Only files lying directly in a folder named "Main" count; anything else the demo
            // writer put into the tree is skipped.
            if (!file.is_regular_file() || file.path().parent_path().filename() != "Main") continue;
            const WavRecording wav = readWavV01(file.path());
            fixtures::StereoSignal s;
            // The frames are interleaved left, right, so each step takes a pair; the bound on i +
            // 1 drops an unpaired last value instead of reading past the end.
            for (std::size_t i = 0; i + 1 < wav.frames.size(); i += 2) {
                // Full scale is 2^23, so a value of 0.5 becomes 4,194,304.
                s.left.push_back(static_cast<std::int32_t>(std::lround(wav.frames[i] * 8388608.0)));
                s.right.push_back(static_cast<std::int32_t>(std::lround(wav.frames[i + 1] * 8388608.0)));
            }
            // The length has to be read before the move below empties the signal's vectors.
            c.totalFrames += s.frames();
            c.samples.push_back(std::move(s));
        }
    }
    return c;
}
#endif

#ifdef SN_HAVE_DEMO_ORGAN
const Corpus& demoRoomCorpus() {
    static Corpus c;
    if (c.samples.empty()) {
        // A copy, so the noise added below leaves the clean demo set as it was. The lengths don't
        // change either, which keeps the copied totalFrames right.
        c = demoCorpus();
        // The fixed seed gives the same noise on every run with the same standard library, so
        // coded sizes can be compared between runs.
        std::mt19937 rng(90);
        std::normal_distribution<double> floor(0.0, 8388608.0 * std::pow(10.0, -90.0 / 20.0));  // about 265 LSB
        auto add = [&](std::vector<std::int32_t>& channel) {
            // Noise may push a loud sample out of the 24-bit range, so the sum is clamped:
            // 8,388,600 + 265 would be 8,388,865 and is held at 8,388,607.
            for (auto& v : channel)
                v = static_cast<std::int32_t>(std::clamp<double>(v + std::lround(floor(rng)), -8388608.0, 8388607.0));
        };
        for (auto& s : c.samples) {
            add(s.left);
            add(s.right);
        }
    }
    return c;
}
#endif

// Returns a reference to a static that lives as long as the process, so the benchmarks can hold it
// without copying. Building happens on first use, before the caller's timed loop.
const Corpus& corpus(Set set) {
#ifdef SN_HAVE_DEMO_ORGAN
    if (set == Set::demo) return demoCorpus();
    if (set == Set::demoRoom) return demoRoomCorpus();
#endif
    static Corpus organ, noise;
    Corpus& c = set == Set::noise ? noise : organ;
    if (c.samples.empty()) {
        const int count = set == Set::noise ? 1 : kPipes;
        const SignalKind kind = set == Set::noise ? SignalKind::WhiteNoise : SignalKind::OrganTone;
        // The last argument runs 11, 16, 21, 26, 31, 36 over the six organ pipes, so each is asked
        // for with a different value; white noise needs only the first.
        for (int i = 0; i < count; ++i) c.samples.push_back(fixtures::makeSignal(kind, kFrames, 11 + 5 * i));
        for (const auto& s : c.samples) c.totalFrames += s.frames();
    }
    return c;
}

// ---- FLAC at its default compression level, in memory -------------------------------------
FLAC__StreamEncoderWriteStatus flacWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t,
                                         uint32_t, void* client) {
    // The encoder hands over its output in pieces, so each piece is appended. The client pointer
    // is the vector that flacEncode gave to the init call.
    auto* out = static_cast<std::vector<std::uint8_t>*>(client);
    out->insert(out->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Codes one signal into memory. Settings come first, since libFLAC takes no changes to them once
// the stream is initialised.
std::vector<std::uint8_t> flacEncode(const fixtures::StereoSignal& s) {
    std::vector<std::uint8_t> out;
    FLAC__StreamEncoder* enc = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(enc, 2);
    FLAC__stream_encoder_set_bits_per_sample(enc, 24);
    FLAC__stream_encoder_set_sample_rate(enc, 48000);
    FLAC__stream_encoder_set_compression_level(enc, 5);
    // No seek or tell callback is given: the output is only ever appended, so the encoder can't go
    // back and complete the stream header at the end.
    if (FLAC__stream_encoder_init_stream(enc, flacWrite, nullptr, nullptr, nullptr, &out) !=
        FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        throw std::runtime_error("FLAC encoder init failed");
    // libFLAC wants one array with the channels alternating: frame 3 goes to places 6 and 7. The
    // count passed below is in frames, not in single values.
    std::vector<FLAC__int32> interleaved(2 * s.frames());
    for (std::size_t i = 0; i < s.frames(); ++i) {
        interleaved[2 * i] = s.left[i];
        interleaved[2 * i + 1] = s.right[i];
    }
    FLAC__stream_encoder_process_interleaved(enc, interleaved.data(), static_cast<uint32_t>(s.frames()));
    // Finishing flushes the last, partly filled block through flacWrite, so the vector is complete
    // only after this call.
    FLAC__stream_encoder_finish(enc);
    FLAC__stream_encoder_delete(enc);
    return out;
}

// State shared by the decoder's callbacks: flacRead advances the position in the coded bytes,
// flacFrame the count of frames written. Both must start at 0 for each stream.
struct FlacSource {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at = 0;
    std::uint8_t* pcm;  // PCM24 output, as snc2's range decoder gives it
    std::size_t frames = 0;
};

FLAC__StreamDecoderReadStatus flacRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client) {
    auto* src = static_cast<FlacSource*>(client);
    // On entry *bytes is the room in the decoder's buffer; on return it's the number delivered.
    // With 10,000 coded bytes and room for 8,192, the calls give 8,192, then 1,808, then 0, which
    // reports the end of the stream.
    const std::size_t n = std::min(*bytes, src->bytes->size() - src->at);
    std::memcpy(buffer, src->bytes->data() + src->at, n);
    src->at += n;
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus flacFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const buffer[], void* client) {
    auto* src = static_cast<FlacSource*>(client);
    // A frame takes 6 bytes, so after 4,096 frames the next block starts at byte 24,576. The
    // caller's buffer must have room for the whole decoded signal.
    std::uint8_t* p = src->pcm + 6 * src->frames;
    for (uint32_t i = 0; i < frame->header.blocksize; ++i, p += 6) {
        // Going through unsigned keeps the two's complement bits for the shifts: -2 is stored as
        // FE FF FF, lowest byte first.
        const auto l = static_cast<std::uint32_t>(buffer[0][i]), r = static_cast<std::uint32_t>(buffer[1][i]);
        p[0] = static_cast<std::uint8_t>(l), p[1] = static_cast<std::uint8_t>(l >> 8),
        p[2] = static_cast<std::uint8_t>(l >> 16);
        p[3] = static_cast<std::uint8_t>(r), p[4] = static_cast<std::uint8_t>(r >> 8),
        p[5] = static_cast<std::uint8_t>(r >> 16);
    }
    // Moved on only after the block is written, so the next block lands right behind it.
    src->frames += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC won't initialise a stream decoder without an error callback, so an empty one is passed.
void flacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// Makes and deletes a decoder for each signal, so the measured time includes that set-up as well
// as the decoding.
void flacDecode(const std::vector<std::uint8_t>& bytes, std::uint8_t* pcm) {
    FlacSource src{&bytes, 0, pcm, 0};
    FLAC__StreamDecoder* dec = FLAC__stream_decoder_new();
    FLAC__stream_decoder_init_stream(dec, flacRead, nullptr, nullptr, nullptr, nullptr, flacFrame, nullptr, flacError,
                                     &src);
    FLAC__stream_decoder_process_until_end_of_stream(dec);
    FLAC__stream_decoder_finish(dec);
    FLAC__stream_decoder_delete(dec);
}

// The encoding is done before the timed loop; one iteration decodes every signal of the set once,
// each over the last in the same buffer.
void flacDecodeBench(benchmark::State& state, Set set) {
    const Corpus& c = corpus(set);
    std::vector<std::vector<std::uint8_t>> coded;
    double plain = 0, packed = 0;
    for (const auto& s : c.samples) {
        coded.push_back(flacEncode(s));
        // The ratio's base is 6 bytes a frame, 24-bit stereo without any header, the same as in
        // the snc2 benchmark, so the two ratios can be compared.
        plain += 6.0 * s.frames();
        packed += coded.back().size();
    }
    std::size_t longest = 0;
    for (const auto& s : c.samples) longest = std::max(longest, s.frames());
    // Besides the longest signal there is room for 65,536 more frames, which is above the largest
    // block FLAC allows (65,535).
    std::vector<std::uint8_t> pcm(6 * longest + 6 * 65536);
    for (auto _ : state) {
        for (const auto& bytes : coded) flacDecode(bytes, pcm.data());
        benchmark::DoNotOptimize(pcm.data());
    }
    // The given value is the frames of one iteration; this counter kind multiplies it by the
    // iterations and divides by the time.
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(c.totalFrames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["coded_bytes"] = packed;
    state.counters["ratio"] = packed / plain;
}

// ---- snc2: the reader's path (1024-frame range decodes into PCM24) -------------------------
void ctrXor(const void* s, const std::uint8_t* nonce, std::uint64_t offset, const std::uint8_t* src, std::uint8_t* dst,
            std::size_t n) {
    // The schedule pointer travels untyped through Snc2Cipher, so whatever is set there beside
    // this function must be an AesKeySchedule.
    aesCtrXor(*static_cast<const AesKeySchedule*>(s), nonce, offset, src, dst, n);
}

// encrypted: the payload is held counter-mode encrypted, as container entries keep it in RAM.
void snc2DecodeBench(benchmark::State& state, Set set, bool vector, bool encrypted) {
    const Corpus& c = corpus(set);
    const std::uint8_t key[32] = {9, 8, 7};
    // Without encryption this stays as constructed and is still passed to the reader, so both
    // cases run through the same call.
    Snc2Cipher cipher;
    if (encrypted) {
        cipher.xorFn = ctrXor;
        cipher.schedule = &cipherContextFor(key);
    }
    std::vector<Snc2Tables> tables;
    double plain = 0, packed = 0;
    for (const auto& s : c.samples) {
        tables.push_back(buildSnc2Tables(encodeSnc2Stereo(s.left, s.right)));
        plain += 6.0 * s.frames();
        // Counts 5 bytes for each slot on top of the payload, so the ratio covers the table as
        // well as the coded data.
        packed += static_cast<double>(tables.back().payloadSize + 5 * tables.back().slotCount());
        if (encrypted)
            cipher.apply(0, tables.back().payload.get(), tables.back().payload.get(), tables.back().payloadSize);
    }
    SampleReadingSetup setup;
    // Chooses between the vector and the scalar path; the setup is handed over before any timed
    // decode.
    setup.snc2VectorPath = vector;
    fixtures::ScopedSampleReading reading(setup);
    std::size_t longest = 0;
    for (const auto& s : c.samples) longest = std::max(longest, s.frames());
    // No spare room as in the FLAC case, because each read below asks for exactly the signal's own
    // bytes.
    std::vector<std::uint8_t> pcm(6 * longest);
    for (auto _ : state) {
        // One call reads a whole signal from byte 0: 1,152,000 bytes for a synthetic pipe.
        for (const auto& t : tables) readSnc2Bytes(t, cipher, 0, pcm.data(), 6 * t.frames);
        benchmark::DoNotOptimize(pcm.data());
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(c.totalFrames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["coded_bytes"] = packed;
    state.counters["ratio"] = packed / plain;
}

// ---- snc2: page loads (16,384 frames from a page start, the page workers' access) ------------
// staged: each page's payload decrypted in one counter-mode pass into a page-sized scratch, then
// decoded from there; otherwise decrypted run by run of steps while decoding. Same bytes out.
void snc2PageBench(benchmark::State& state, Set set, bool staged) {
    // A full page is 98,304 bytes of PCM24, and the output buffer holds just one; each page
    // overwrites the one before.
    constexpr std::uint64_t kPage = 16384;
    const Corpus& c = corpus(set);
    const std::uint8_t key[32] = {9, 8, 7};
    Snc2Cipher cipher;
    cipher.xorFn = ctrXor;
    cipher.schedule = &cipherContextFor(key);
    std::vector<Snc2Tables> tables;
    for (const auto& s : c.samples) {
        tables.push_back(buildSnc2Tables(encodeSnc2Stereo(s.left, s.right)));
        // Encrypted in place. Counter mode is an XOR with a key stream, so applying the same
        // cipher at the same offsets while reading restores the payload.
        cipher.apply(0, tables.back().payload.get(), tables.back().payload.get(), tables.back().payloadSize);
    }
    fixtures::ScopedSampleReading reading{SampleReadingSetup{}};
    std::vector<std::uint8_t> pcm(6 * kPage), scratch(kSnc2StagedPageScratch);
    for (auto _ : state) {
        for (const auto& t : tables) {
            // Built once per signal inside the timed loop in both variants, though only the staged
            // reader takes it.
            Snc2StoredPayload stored(t, cipher);
            for (std::uint64_t first = 0; first < t.frames; first += kPage) {
                // The last page may be short: 192,000 frames make 11 full pages and one of 11,776
                // frames, or 70,656 bytes.
                const std::size_t bytes = static_cast<std::size_t>(6 * std::min(kPage, t.frames - first));
                if (staged)
                    readSnc2BytesStaged(t, stored, 6 * first, pcm.data(), bytes, scratch.data(), scratch.size());
                else
                    readSnc2Bytes(t, cipher, 6 * first, pcm.data(), bytes);
            }
        }
        benchmark::DoNotOptimize(pcm.data());
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(c.totalFrames), benchmark::Counter::kIsIterationInvariantRate);
}

// Times the encoding together with the building of the tables, the form the decode benchmarks
// start from.
void snc2EncodeBench(benchmark::State& state, Set set) {
    const Corpus& c = corpus(set);
    for (auto _ : state)
        for (const auto& s : c.samples) benchmark::DoNotOptimize(buildSnc2Tables(encodeSnc2Stereo(s.left, s.right)));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(c.totalFrames), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(flacDecodeBench, organ, Set::organ)->Unit(benchmark::kMillisecond);
// The two flags are vector path and encryption. Comparing organ_vector with organ_scalar shows
// what the vector path gains, and with organ_vector_ctr what decrypting costs.
BENCHMARK_CAPTURE(snc2DecodeBench, organ_vector, Set::organ, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(snc2DecodeBench, organ_scalar, Set::organ, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(snc2DecodeBench, organ_vector_ctr, Set::organ, true, true)->Unit(benchmark::kMillisecond);
// White noise hardly compresses, so this set shows the coders near their worst ratio.
BENCHMARK_CAPTURE(flacDecodeBench, noise, Set::noise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(snc2DecodeBench, noise_vector, Set::noise, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(snc2DecodeBench, noise_scalar, Set::noise, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(snc2DecodeBench, noise_vector_ctr, Set::noise, true, true)->Unit(benchmark::kMillisecond);
#ifdef SN_HAVE_DEMO_ORGAN
BENCHMARK_CAPTURE(flacDecodeBench, demo_organ, Set::demo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(snc2DecodeBench, demo_organ_vector, Set::demo, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(snc2DecodeBench, demo_organ_vector_ctr, Set::demo, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(flacDecodeBench, demo_organ_room_noise, Set::demoRoom)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(snc2DecodeBench, demo_organ_room_noise_vector, Set::demoRoom, true, false)
    ->Unit(benchmark::kMillisecond);
#endif
// The same pages and cipher in both cases, so the difference between runs and staged is the way of
// decrypting.
BENCHMARK_CAPTURE(snc2PageBench, organ_runs, Set::organ, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(snc2PageBench, organ_staged, Set::organ, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(snc2PageBench, demo_organ_runs, Set::demo, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(snc2PageBench, demo_organ_staged, Set::demo, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(snc2EncodeBench, organ, Set::organ)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
