/*
 * Exercises three readers of WAV data. readWavV01 loads a whole file and refuses one by throwing
 * std::runtime_error; readWavRange reads a span of frames and answers 0 frames where it cannot;
 * parseRiffWave takes the chunk facts from header and trailer bytes, without the audio between
 * them. WavBuilder lays out the chunks in the order of the calls, and its result goes to a
 * temporary file or straight to the parser. Error texts are compared whole, byte offsets included,
 * so a change of wording or chunk layout shows up here.
 */
#include "player/samples/wav_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "player/samples/riff_wave.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/wav_builder.h"

using namespace sonnarius;
using namespace sonnarius::samples;
using fixtures::WavBuilder;

namespace {

// Six stereo frames of distinct values, full scale at both ends included.
const std::vector<std::int32_t> kSamples = {0, 1, -1, 8388607, -8388608, 4194304, 100, -100, 7, 8, 9, 10};

// Starts a builder with the one format most cases share, so a test adds only the chunks it is
// about. The 12-byte head and the 8 + 16 bytes of fmt put the next chunk at byte 36, the offset
// the expected messages quote. One frame takes 2 * 3 = 6 bytes.
WavBuilder stereo24() {
    WavBuilder b;
    b.fmt(1, 2, 48000, 24);
    return b;
}

// Turns a refusal into its text, so that success and failure can both be checked by one string
// comparison: an empty result means that f returned normally. Exceptions of other types are not
// caught here and fail the calling test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(ReadWavV01, LoadsPcm24WithLoopsCueAndPitch) {
    fixtures::TempFolder tmp;
    const auto file = tmp / "a.wav";
    // The smpl chunk gives note 60 and a fraction of 0x80000000 out of 2^32, one half, hence the
    // pitch of 60.5 below. LIST is a chunk the reader has to step over; were its pad byte not
    // counted, the chunks after it would be sought one byte too early.
    stereo24()
        .chunk("LIST", {1, 2, 3})  // odd body: one pad byte follows
        .smpl(60, 0x80000000u, {{1, 4}, {2, 5}})
        .cue(1, 3)
        .pcm24(kSamples)
        .write(file);
    const samples::WavRecording s = samples::readWavV01(file);
    EXPECT_EQ(s.rate, 48000u);
    EXPECT_EQ(s.channels, 2u);
    EXPECT_EQ(s.bits, 24u);
    EXPECT_DOUBLE_EQ(s.pitch, 60.5);
    ASSERT_EQ(s.frames.size(), kSamples.size());
    // Exact equality holds here: a float represents every integer up to 2^24, and dividing by
    // 8388608 = 2^23 changes only the exponent.
    for (std::size_t i = 0; i < kSamples.size(); ++i)
        EXPECT_EQ(s.frames[i], static_cast<float>(kSamples[i]) / 8388608.0f);
    // The range is not symmetric: the greatest sample stays one step below 1.0, while the least
    // reaches -1.0 exactly.
    EXPECT_EQ(s.frames[3], 8388607.0f / 8388608.0f);
    EXPECT_EQ(s.frames[4], -1.0f);
    EXPECT_EQ(s.loops, (std::vector<samples::SampleLoop>{{1, 4}, {2, 5}}));
    EXPECT_EQ(s.cue, 3u);
}

TEST(ReadWavV01, ErrorTable) {
    // One input and its outcome. The input is a function, so the bytes are built only when the
    // loop reaches the case.
    struct Case {
        const char* what;
        std::function<std::vector<std::uint8_t>()> bytes;
        std::string error;  // empty: loads
    };
    // Callers pass the length along with the literal, because the zero bytes inside it would
    // otherwise end the string early.
    const auto raw = [](std::string s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    const std::vector<Case> cases = {
        {"not RIFF", [&] { return raw(std::string("RIFX\x04\0\0\0WAVEfmt ", 16)); },
         "not RIFF/WAVE: <file> does not begin with \"RIFF\" and \"WAVE\""},
        {"11 bytes", [&] { return raw(std::string("RIFF\0\0\0\0WAV", 11)); },
         "not RIFF/WAVE: <file> holds 11 bytes, fewer than the 12 of its head"},
        {"header only", [&] { return raw(std::string("RIFF\0\0\0\0WAVE", 12)); },
         "v0.1 requires PCM24 WAV (1-8 channels): <file> holds no data chunk"},
        {"16-bit", [] { return WavBuilder().fmt(1, 2, 48000, 16).data(std::vector<std::uint8_t>(8)).bytes(); },
         "v0.1 requires PCM24 WAV (1-8 channels): <file> holds 16-bit integer PCM, 2 channels, 48000 Hz"},
        {"float", [] { return WavBuilder().fmt(3, 2, 48000, 32).data(std::vector<std::uint8_t>(8)).bytes(); },
         "v0.1 requires PCM24 WAV (1-8 channels): <file> holds 32-bit floating-point, 2 channels, 48000 Hz"},
        {"9 channels", [] { return WavBuilder().fmt(1, 9, 48000, 24).data(std::vector<std::uint8_t>(27)).bytes(); },
         "v0.1 requires PCM24 WAV (1-8 channels): <file> holds 24-bit integer PCM, 9 channels, 48000 Hz"},
        {"8 channels",
         [] { return WavBuilder().fmt(1, 8, 48000, 24).smpl(60, 0, {}).data(std::vector<std::uint8_t>(24)).bytes(); },
         ""},
        {"rate 7999", [] { return WavBuilder().fmt(1, 2, 7999, 24).data(std::vector<std::uint8_t>(6)).bytes(); },
         "v0.1 requires PCM24 WAV (1-8 channels): <file> holds 24-bit integer PCM, 2 channels, 7999 Hz"},
        {"empty data", [] { return stereo24().data({}).bytes(); },
         "v0.1 requires PCM24 WAV (1-8 channels): <file> holds an empty data chunk"},
        {"no data", [] { return stereo24().bytes(); },
         "v0.1 requires PCM24 WAV (1-8 channels): <file> holds no data chunk"},
        {"short fmt", [] { return WavBuilder().chunk("fmt ", std::vector<std::uint8_t>(14)).pcm24(kSamples).bytes(); },
         "bad fmt: the \"fmt \" chunk of <file> at byte 12 holds 14 bytes, fewer than the 16 of its fields"},
        {"chunk longer than file",
         [] { return stereo24().pcm24(kSamples).chunk("smpl", std::vector<std::uint8_t>(36), 400).bytes(); },
         "bad RIFF chunk length: the \"smpl\" chunk of <file> at byte 80 claims 400 bytes; the file holds 36 after "
         "its header"},
        {"short smpl", [] { return stereo24().chunk("smpl", std::vector<std::uint8_t>(35)).pcm24(kSamples).bytes(); },
         "bad smpl: the \"smpl\" chunk of <file> at byte 36 holds 35 bytes, fewer than the 36 before its loops"},
        {"smpl count beyond body",
         [] {
             // The last argument declares 2 loops although only one is written. The body is 36
             // fixed bytes plus 24 for the loop, 60 in all, so the reader must compare the count
             // with the body size before it reads a second loop.
             return stereo24().smpl(60, 0, {{1, 2}}, 2).pcm24(kSamples).bytes();
         },
         "bad smpl loops: the \"smpl\" chunk of <file> at byte 36 declares 2 loops; its 60 bytes hold 1"},
        {"ping-pong loop",
         [] {
             // The third value of a loop is its type; 1 is the alternating kind, and 0 is what the
             // other loops have when it is left out.
             return stereo24().smpl(60, 0, {{1, 4, 1}}).pcm24(kSamples).bytes();
         },
         "only forward loops supported in v0.1: loop 1 of <file> is of type 1 (alternating), not 0 (forward)"},
        {"nonintegral frames", [] { return stereo24().smpl(60, 0, {}).data(std::vector<std::uint8_t>(9)).bytes(); },
         "nonintegral frames: the \"data\" chunk of <file> holds 9 bytes, no whole number of its 6-byte frames "
         "(24-bit, 2 channels)"},
        {"loop end = frames",
         [] {
             // Frames are numbered from 0, so the 6 frames of kSamples end at frame 5 and an end
             // of 6 is the first value refused.
             return stereo24().smpl(60, 0, {{1, 6}}).pcm24(kSamples).bytes();
         },
         "invalid loop markers: loop 1 of <file> runs from frame 1 to frame 6; a loop ends after it starts and "
         "before the end of the recording's 6 frames"},
        {"loop end = frames - 1",
         [] {
             // The counterpart of the case above: 5 is the last frame and thus the greatest end
             // accepted.
             return stereo24().smpl(60, 0, {{0, 5}}).pcm24(kSamples).bytes();
         },
         ""},
        {"empty loop",
         [] {
             // Start and end both lie within the recording, yet the loop is refused because its
             // end must be greater than its start.
             return stereo24().smpl(60, 0, {{3, 3}}).pcm24(kSamples).bytes();
         },
         "invalid loop markers: loop 1 of <file> runs from frame 3 to frame 3; a loop ends after it starts and "
         "before the end of the recording's 6 frames"},
        {"cue = frames", [] { return stereo24().smpl(60, 0, {}).cue(1, 6).pcm24(kSamples).bytes(); },
         "invalid cue marker: the cue marker of <file> is at frame 6, past the recording's 6 frames"},
        {"cue count 0 ignores its frame", [] { return stereo24().smpl(60, 0, {}).cue(0, 600).pcm24(kSamples).bytes(); },
         ""},
        {"smpl after data",
         [] {
             // The reader must go on past the audio to find this chunk; stopping at data would
             // miss it.
             return stereo24().pcm24(kSamples).smpl(60, 0, {{1, 5}}).bytes();
         },
         ""},
    };
    fixtures::TempFolder tmp;
    for (const auto& c : cases) {
        // Each case overwrites the same file, so its path is the same in all messages.
        const auto file = tmp / "case.wav";
        const auto bytes = c.bytes();
        fixtures::writeWholeFile(file, std::string(bytes.begin(), bytes.end()));
        // The refusal of a format names the file and what it holds.
        std::string error = c.error;
        if (const auto at = error.find("<file>"); at != std::string::npos) error.replace(at, 6, file.string());
        // For a case with an empty error this asserts that the file loads, since errorOf returns
        // an empty string when nothing is thrown.
        EXPECT_EQ(errorOf([&] { samples::readWavV01(file); }), error) << c.what;
    }
}

TEST(ReadWavV01, MissingFileAndMissingSmpl) {
    fixtures::TempFolder tmp;
    // The part in parentheses is the operating system's own text for a missing file, so it depends
    // on the platform and its locale.
    EXPECT_EQ(errorOf([&] { samples::readWavV01(tmp / "none.wav"); }),
              "cannot open: " + (tmp / "none.wav").string() + " (No such file or directory)");
    const auto file = tmp / "plain.wav";
    // A file without a smpl chunk still loads. It draws a warning, and loops, cue and pitch keep
    // their empty or zero values.
    stereo24().cue(0, 0).pcm24(kSamples).write(file);
    testing::internal::CaptureStderr();
    const samples::WavRecording s = samples::readWavV01(file);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: no smpl chunk: " + file.string() + "\n");
    EXPECT_TRUE(s.loops.empty());
    EXPECT_EQ(s.cue, 0u);
    EXPECT_EQ(s.pitch, 0.0);
}

TEST(ParseRiffWave, ReadsHeaderAndTrailerAroundTheAudio) {
    // The smpl chunk lies before the audio and the cue chunk after it, so both parts of the
    // metadata must be read for the checks below to hold. The odd-sized last chunk is unknown to
    // the parser and must not disturb the result.
    SampleMetadata m =
        stereo24().smpl(61, 0x40000000u, {{0, 3}}).pcm24(kSamples).cue(1, 4).chunk("odd ", {1}).metadata();
    const samples::RiffWaveInfo info = samples::parseRiffWave(m, "m.wav", samples::kStreamedWords);
    EXPECT_EQ(info.formatTag, 1);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.bitsPerSample, 24);
    EXPECT_EQ(info.sampleRate, 48000u);
    // The size is in bytes: 12 samples of 3 bytes make 36, though the audio itself is not handed
    // over.
    EXPECT_EQ(info.dataSize, kSamples.size() * 3);
    EXPECT_TRUE(info.hasData);
    // 61 plus 0x40000000 / 2^32, one quarter. The note and the raw fraction are also reported
    // separately, as the next two checks show.
    EXPECT_DOUBLE_EQ(info.pitch, 61.25);
    EXPECT_EQ(info.unityNote, 61u);
    EXPECT_EQ(info.pitchFraction, 0x40000000u);
    EXPECT_EQ(info.loops, (std::vector<samples::SampleLoop>{{0, 3}}));
    EXPECT_EQ(info.cueFrame, 4u);  // from the trailer

    // The smpl chunk after the audio comes from the trailer as well.
    m = stereo24().pcm24(kSamples).smpl(62, 0, {{1, 2}, {2, 5}}).metadata();
    EXPECT_EQ(samples::parseRiffWave(m, "m.wav", samples::kStreamedWords).loops, (std::vector<samples::SampleLoop>{{1, 2}, {2, 5}}));
}

TEST(ParseRiffWave, VirtualFileRules) {
    const WavBuilder full = stereo24().smpl(60, 0, {{1, 4}}).pcm24(kSamples);
    const SampleMetadata base = full.metadata();

    // A chunk whose body reaches into the audio is not read; the walk stops at the audio.
    SampleMetadata straddle = base;
    const std::size_t cut = 12 + 8 + 16 + 8 + 20;  // inside the smpl body
    // The bytes cut from the header are counted as audio, which keeps the length of the virtual
    // file and the offsets of its chunks. The cut at byte 64 leaves 20 of the 60 smpl body bytes.
    // They still include the note and its fraction, but the pitch must stay 0: a chunk is taken
    // whole or not at all.
    straddle.audioBytes += straddle.header.size() - cut;
    straddle.header.resize(cut);
    samples::RiffWaveInfo info = samples::parseRiffWave(straddle, "m.wav", samples::kStreamedWords);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.pitch, 0.0);
    EXPECT_TRUE(info.loops.empty());
    EXPECT_FALSE(info.hasData);

    // Without header bytes and audio, the whole file comes from the trailer.
    SampleMetadata trailerOnly;
    trailerOnly.trailer = full.bytes();
    EXPECT_EQ(samples::parseRiffWave(trailerOnly, "m.wav", samples::kStreamedWords).loops, (std::vector<samples::SampleLoop>{{1, 4}}));

    // The first 12 bytes must be readable: not when they would straddle header and trailer.
    SampleMetadata split;
    // The header ends after 6 bytes and the trailer goes on from there. Joined, they would form a
    // valid head, but the parser does not join them.
    split.header.assign(base.header.begin(), base.header.begin() + 6);
    split.trailer.assign(base.header.begin() + 6, base.header.end());
    // In the words of the streamed reader, which reads a container entry's header.
    const std::string notRiff = "Invalid WAV: m.wav does not begin with \"RIFF\" and \"WAVE\"";
    EXPECT_EQ(errorOf([&] { samples::parseRiffWave(split, "m.wav", samples::kStreamedWords); }), notRiff);

    SampleMetadata bad = base;
    // Byte 8 is the first letter of "WAVE", so this spoils the form type and leaves "RIFF" intact.
    bad.header[8] = 'X';
    EXPECT_EQ(errorOf([&] { samples::parseRiffWave(bad, "m.wav", samples::kStreamedWords); }), notRiff);

    SampleMetadata tiny;  // 12 valid bytes and fewer than 20 in all: empty result
    tiny.header.assign(base.header.begin(), base.header.begin() + 12);
    tiny.audioBytes = 4;
    info = samples::parseRiffWave(tiny, "m.wav", samples::kStreamedWords);
    EXPECT_EQ(info.channels, 0);
    EXPECT_FALSE(info.hasData);
}

TEST(ParseRiffWave, LoopErrors) {
    // The same faults as in ErrorTable, but kStreamedWords selects other opening words: readWavV01
    // says "bad smpl loops" where this says "Invalid smpl loop count". The facts after the colon
    // are the same.
    EXPECT_EQ(errorOf([] {
                  samples::parseRiffWave(stereo24().smpl(60, 0, {{1, 2}}, 2).pcm24(kSamples).metadata(), "m.wav", samples::kStreamedWords);
              }),
              "Invalid smpl loop count: the \"smpl\" chunk of m.wav at byte 36 declares 2 loops; its 60 bytes hold 1");
    EXPECT_EQ(errorOf([] {
                  samples::parseRiffWave(stereo24().smpl(60, 0, {{1, 2, 1}}).pcm24(kSamples).metadata(), "m.wav", samples::kStreamedWords);
              }),
              "Only forward loops supported: loop 1 of m.wav is of type 1 (alternating), not 0 (forward)");
    // Loop bounds are not this parser's business.
    EXPECT_EQ(samples::parseRiffWave(stereo24().smpl(60, 0, {{9, 2}}).pcm24(kSamples).metadata(), "m.wav", samples::kStreamedWords).loops.size(),
              1u);
    // A cue count of 0 means there is no cue point, so the frame 5 stored in the chunk is ignored.
    EXPECT_EQ(samples::parseRiffWave(stereo24().cue(0, 5).pcm24(kSamples).metadata(), "m.wav", samples::kStreamedWords).cueFrame, 0u);
}

TEST(ReadWavRange, ReadsEveryPcmAndFloatWidth) {
    fixtures::TempFolder tmp;
    const auto file = tmp / "r.wav";
    // Writes the low width bytes of each value, least significant first, as WAV stores its
    // numbers: 0x4000 at width 2 becomes 00 40.
    auto le = [](std::initializer_list<std::uint32_t> values, int width) {
        std::vector<std::uint8_t> out;
        for (std::uint32_t v : values)
            for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return out;
    };
    float half = 0.5f, quarter = -0.25f;
    // The helper takes integers, so the floats are copied bit by bit; a plain conversion would
    // turn 0.5 into 0.
    std::uint32_t halfBits = 0, quarterBits = 0;
    std::memcpy(&halfBits, &half, 4);
    std::memcpy(&quarterBits, &quarter, 4);
    struct Case {
        const char* what;
        WavBuilder builder;
        std::vector<float> expected;  // frames 1.. of a stereo file, empty: 0 frames
    };
    // Each good file holds a silent frame 0 and a telling frame 1, so a read that started at the
    // wrong frame would show. Integers are scaled by half their range: in 16 bits 0x4000 is 16384
    // / 32768 = 0.5 and 0x8000 is -32768 / 32768 = -1; in 24 bits 0xC00000 is -0.5. The cases with
    // an empty list must yield no frames at all, without an exception.
    const std::vector<Case> cases = {
        {"16-bit", WavBuilder().fmt(1, 2, 44100, 16).data(le({0, 0, 0x4000, 0x8000}, 2)), {0.5f, -1.0f}},
        {"24-bit", WavBuilder().fmt(1, 2, 44100, 24).data(le({0, 0, 0x400000, 0xC00000}, 3)), {0.5f, -0.5f}},
        {"32-bit integer",
         WavBuilder().fmt(1, 2, 44100, 32).data(le({0, 0, 0x40000000, 0x80000000}, 4)),
         {0.5f, -1.0f}},
        {"float", WavBuilder().fmt(3, 2, 44100, 32).data(le({0, 0, halfBits, quarterBits}, 4)), {0.5f, -0.25f}},
        {"extensible float",
         WavBuilder().fmtExtensible(3, 2, 44100, 32).data(le({0, 0, halfBits, quarterBits}, 4)),
         {0.5f, -0.25f}},
        {"8-bit", WavBuilder().fmt(1, 2, 44100, 8).data(le({0, 0, 1, 2}, 1)), {}},
        // The chunks are taken wherever they lie, as every reader of a sample file takes them.
        {"data before fmt", WavBuilder().data(le({0, 0, 0x4000, 0x8000}, 2)).fmt(1, 2, 44100, 16), {0.5f, -1.0f}},
        {"backward loop", WavBuilder().fmt(1, 2, 44100, 16).smpl(60, 0, {{0, 1, 2}}).data(le({0, 0, 1, 2}, 2)), {}},
        {"frame narrower than its samples", WavBuilder().fmt(1, 2, 44100, 24, 3).data(le({0, 0, 0, 0}, 3)), {}},
        {"data size beyond the file",
         WavBuilder().fmt(1, 2, 44100, 16).chunk("data", le({0, 0, 0x4000, 0x8000}, 2), 0x7FFFFFF0u),
         {}},
    };
    for (const auto& c : cases) {
        c.builder.write(file);
        // 99 matches no case, so the checks below prove that the call has set both values.
        std::uint32_t channels = 99, rate = 99;
        std::vector<float> out;
        // Asks for 100 frames from frame 1 of a 2-frame file. The count is cut to the 1 frame that
        // is left rather than the request being refused.
        const std::uint64_t frames = samples::readWavRange(file, 1, 100, channels, rate, out);
        // After a failed read only the returned count is checked; nothing is assumed of channels,
        // rate or out.
        if (c.expected.empty()) {
            EXPECT_EQ(frames, 0u) << c.what;
            continue;
        }
        EXPECT_EQ(frames, 1u) << c.what;
        EXPECT_EQ(channels, 2u) << c.what;
        EXPECT_EQ(rate, 44100u) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
    std::uint32_t channels = 0, rate = 0;
    std::vector<float> out;
    // A missing file gives 0 frames here, whereas readWavV01 throws for it.
    EXPECT_EQ(samples::readWavRange(tmp / "missing.wav", 0, 1, channels, rate, out), 0u);
    // Two 16-bit values make a single stereo frame, so frame 1 is already past the end.
    WavBuilder().fmt(1, 2, 44100, 16).data(le({1, 2}, 2)).write(file);
    EXPECT_EQ(samples::readWavRange(file, 1, 1, channels, rate, out), 0u);  // first frame past the end
}

TEST(WavReaders, EveryTruncationAndByteFlipFailsCleanly) {
    // Cut or damaged files must end in one of the readers' own errors, never in a read outside
    // the bytes (the sanitizers watch).
    const auto full = stereo24().chunk("LIST", {1, 2, 3}).smpl(60, 5, {{1, 4}}).cue(1, 2).pcm24(kSamples).bytes();
    fixtures::TempFolder tmp;
    std::uint32_t channels = 0, rate = 0;
    std::vector<float> out;
    for (std::size_t length = 0; length <= full.size(); ++length) {
        std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
        // The pass with -1 leaves the shortened file as it is; the other two also change one bit
        // of it.
        for (int flip = -1; flip < 2; ++flip) {
            std::vector<std::uint8_t> bytes = cut;
            // A length of 0 leaves no byte to change, and the remainder by the size would divide
            // by zero.
            if (flip >= 0 && !bytes.empty())
                bytes[(length * 7 + static_cast<std::size_t>(flip) * 13) % bytes.size()] ^= 0x80;
            fixtures::writeWholeFile(tmp / "t.wav", std::string(bytes.begin(), bytes.end()));
            // Keeps warnings such as the one for a missing smpl chunk out of the test log.
            // GoogleTest allows one capture at a time, so it must be ended before the next pass
            // starts another.
            testing::internal::CaptureStderr();
            // The inner catch accepts the readers' own errors; whatever else escapes, such as
            // std::bad_alloc or std::out_of_range, fails the check.
            EXPECT_NO_THROW({
                try {
                    samples::readWavV01(tmp / "t.wav");
                } catch (const std::runtime_error&) {}
            });
            testing::internal::GetCapturedStderr();
            // Stands outside any catch, since this reader reports failure by its count and is
            // expected not to throw.
            samples::readWavRange(tmp / "t.wav", 0, 1000, channels, rate, out);
            SampleMetadata m;
            // The whole shortened file is passed as header bytes, so the parser meets the same
            // damage without a file being read.
            m.header = bytes;
            EXPECT_NO_THROW({
                try {
                    samples::parseRiffWave(m, "m.wav", samples::kStreamedWords);
                } catch (const std::runtime_error&) {}
            });
        }
    }
}
