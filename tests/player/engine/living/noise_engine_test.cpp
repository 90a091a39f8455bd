#include "player/engine/living/noise_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "player/engine/kernels/clip_meter.h"
#include "player/engine/living/noise_wave.h"
#include "player/loading/sample_source_hooks.h"
#include "player/samples/container_registry.h"
#include "player/samples/riff_wave.h"
#include "tests/support/common/container_writer.h"
#include "tests/support/common/faulty_wavs.h"
#include "tests/support/common/sample_pack.h"
#include "tests/support/common/wav_builder.h"
#include "tests/support/common/wax_writer.h"
#include "tests/support/loading/scoped_sample_loading.h"
#include "tests/support/realtime/realtime_guard.h"
#include "tests/support/samples/scoped_sample_reading.h"

namespace sonnarius::engine::living {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() /
                ("sonnarius-noise-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    inline static int next_ = 0;
};

void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void putTag(std::vector<std::uint8_t>& b, const char* tag) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}

struct WavSpec {
    std::uint16_t channels = 1;
    std::uint32_t rate = 48000;
    std::uint16_t bits = 24;
    std::vector<std::int32_t> samples;  // interleaved 24-bit values
    std::vector<std::pair<std::uint32_t, std::uint32_t>> loops;
    std::uint32_t loopCountOverride = 0;  // written instead of the real count when non-zero
    bool secondData = false;
};

std::vector<std::uint8_t> wavBytes(const WavSpec& s) {
    std::vector<std::uint8_t> b;
    putTag(b, "RIFF");
    put32(b, 0);
    putTag(b, "WAVE");
    putTag(b, "fmt ");
    put32(b, 16);
    put16(b, 1);
    put16(b, s.channels);
    put32(b, s.rate);
    put32(b, s.rate * s.channels * 3);
    put16(b, static_cast<std::uint16_t>(s.channels * 3));
    put16(b, s.bits);
    if (!s.loops.empty() || s.loopCountOverride != 0) {
        putTag(b, "smpl");
        put32(b, static_cast<std::uint32_t>(36 + 24 * s.loops.size()));
        for (int i = 0; i < 7; ++i) put32(b, 0);
        put32(b, s.loopCountOverride != 0 ? s.loopCountOverride : static_cast<std::uint32_t>(s.loops.size()));
        put32(b, 0);
        for (const auto& [start, end] : s.loops) {
            put32(b, 0);
            put32(b, 0);
            put32(b, start);
            put32(b, end);
            put32(b, 0);
            put32(b, 0);
        }
    }
    for (int d = 0; d < (s.secondData ? 2 : 1); ++d) {
        putTag(b, "data");
        const auto size = static_cast<std::uint32_t>(s.samples.size() * 3);
        put32(b, size);
        for (const std::int32_t v : s.samples) {
            b.push_back(static_cast<std::uint8_t>(v));
            b.push_back(static_cast<std::uint8_t>(v >> 8));
            b.push_back(static_cast<std::uint8_t>(v >> 16));
        }
        if (size & 1) b.push_back(0);
    }
    const auto riff = static_cast<std::uint32_t>(b.size() - 8);
    std::memcpy(&b[4], &riff, 4);
    return b;
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::int32_t> ramp(std::size_t n, std::int32_t step = 1000) {
    std::vector<std::int32_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int32_t>(i) * step;
    return v;
}

organ::NoiseAsset asset(const std::string& file, bool loop = false, const std::string& folder = "noise") {
    organ::NoiseAsset a;
    a.sampleId = "s";
    a.edge = "on";
    a.perspective = "front";
    a.bus = "front";
    a.relativeToSampleRoot = folder;
    a.candidates = {file};
    a.loop = loop;
    return a;
}

// A noise recording is read by the rules and with the messages of every sample file, then held to
// mono or stereo.
TEST(NoiseWave, ReaderTable) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;  // null: accepted; "<file>" stands for the file's path
    };
    WavSpec ok;
    ok.samples = ramp(10);
    WavSpec sixteen = ok;
    sixteen.bits = 16;
    WavSpec twoData = ok;
    twoData.secondData = true;
    WavSpec wrapping = ok;
    wrapping.loops = {{1, 5}};
    wrapping.loopCountOverride = 0x0AAAAAAB;  // 24 × count wraps to 8 in 32 bits
    WavSpec odd = ok;
    odd.samples = ramp(3);  // 9 data bytes: padded to even
    WavSpec three = ok;
    three.channels = 3;
    three.samples = ramp(9);
    std::vector<std::uint8_t> truncated = wavBytes(ok);
    truncated.resize(truncated.size() - 4);
    std::vector<std::uint8_t> partialHeader = wavBytes(ok);
    partialHeader.insert(partialHeader.end(), {'L', 'I', 'S'});
    const Case cases[] = {
        {"valid", wavBytes(ok), nullptr},
        {"odd data size", wavBytes(odd), nullptr},
        {"bytes too few for a chunk header after the last chunk", partialHeader, nullptr},
        {"short file",
         {'R', 'I', 'F', 'F'},
         "truncated noise WAV/WAX: <file> holds 4 bytes, fewer than the 12 of its head"},
        {"not RIFF", std::vector<std::uint8_t>(16, 'x'),
         "not a RIFF/WAVE noise sample: <file> does not begin with \"RIFF\" and \"WAVE\""},
        {"data beyond the file", truncated,
         "invalid RIFF chunk bounds: the \"data\" chunk of <file> at byte 36 claims 30 bytes; the file holds 26 after "
         "its header"},
        {"16-bit PCM", wavBytes(sixteen),
         "noise requires mono/stereo PCM24 WAV/WAX: <file> holds 16-bit integer PCM, 1 channel, 48000 Hz"},
        {"three channels", wavBytes(three),
         "noise requires mono/stereo PCM24 WAV/WAX: <file> holds 24-bit integer PCM, 3 channels, 48000 Hz"},
        {"second data chunk", wavBytes(twoData),
         "multiple noise data chunks: <file> has a second \"data\" chunk at byte 74"},
        {"wrapping loop count", wavBytes(wrapping),
         "bad noise loop count: the \"smpl\" chunk of <file> at byte 36 declares 178956971 loops; its 60 bytes hold 1"},
    };
    const fs::path path = dir.path() / "t.wav";
    const auto named = [&](const char* text) {
        std::string message = text;
        message.replace(message.find("<file>"), 6, path.string());
        return message;
    };
    for (const Case& c : cases) {
        writeFile(path, c.bytes);
        try {
            const NoiseWaveFile file(path);
            EXPECT_EQ(c.message, nullptr) << c.name;
            EXPECT_EQ(file.header().channels, 1) << c.name;
            std::vector<std::uint8_t> audio(file.header().dataSize);
            file.readAudio(audio.data());
            EXPECT_EQ(audio[3], 0xE8) << c.name;  // the second sample, 1000
        } catch (const std::runtime_error& e) {
            ASSERT_NE(c.message, nullptr) << c.name << ": " << e.what();
            EXPECT_EQ(e.what(), named(c.message)) << c.name;
        }
    }
    const fs::path missing = dir.path() / "missing.wav";
    try {
        NoiseWaveFile file(missing);
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "cannot open noise sample: " + missing.string() + " (No such file or directory)");
    }
}

// The same faulty recordings the pipes' loaders refuse, refused as noises with the same finding in
// a noise's words; those whose fault lies in a record a one-shot noise does not read (a loop of
// another type, loop or cue markers) play.
TEST(NoiseWave, AFaultyRecordingGetsThePipesFindingInANoisesWords) {
    TempDir dir;
    const fs::path path = dir.path() / "noise" / "f.wav";
    for (const fixtures::FaultyWav& faulty : fixtures::faultyWavs()) {
        writeFile(path, faulty.bytes);
        const bool takes = faulty.words[static_cast<std::size_t>(fixtures::WavReader::noise)] == nullptr;
        try {
            const NoiseSample s = loadNoiseSample(asset("f.wav"), dir.path(), 48000, 0, 1 << 20);
            EXPECT_TRUE(takes) << faulty.what << ": loaded";
            EXPECT_EQ(s.frameCount(), 100u) << faulty.what;
        } catch (const std::runtime_error& e) {
            ASSERT_FALSE(takes) << faulty.what << ": " << e.what();
            EXPECT_EQ(e.what(), faulty.messageFor(path, fixtures::WavReader::noise)) << faulty.what;
        }
    }
}

// A loop record of another type than forward is skipped, wherever it lies: a looping noise plays
// the last forward loop of its file, and without one it has no loop to play.
TEST(NoiseSample, LoopRecordsOfAnotherTypeAreSkipped) {
    TempDir dir;
    std::vector<std::int32_t> audio(2 * 100);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::int32_t>(1000 * (i % 50) + 1000);
    struct Case {
        const char* name;
        std::vector<fixtures::WavLoopSpec> loops;
        std::uint64_t start, end;  // the loop played; end 0: "no smpl loop"
    };
    const Case cases[] = {
        {"alternating before forward", {{10, 20, 1}, {30, 60, 0}}, 30, 60},
        {"backward after forward", {{30, 60, 0}, {5, 8, 2}}, 30, 60},
        {"between two forward loops", {{10, 20, 0}, {1, 99, 1}, {30, 60, 0}}, 30, 60},
        {"an unknown type, markers past the end", {{30, 60, 0}, {90, 500, 32}}, 30, 60},
        {"only alternating", {{10, 20, 1}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / "noise" / "loops.wav";
        fs::create_directories(file.parent_path());
        fixtures::WavBuilder().fmt(1, 2, 48000, 24).smpl(60, 0, c.loops).pcm24(audio).write(file);
        // A one-shot noise plays it whole.
        EXPECT_EQ(loadNoiseSample(asset("loops.wav"), dir.path(), 48000, 0, 1 << 20).frameCount(), 100u);
        if (c.end == 0) {
            try {
                loadNoiseSample(asset("loops.wav", true), dir.path(), 48000, 0, 1 << 20);
                ADD_FAILURE() << "loaded";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), "blower/held noise has no smpl loop: " + file.string());
            }
            continue;
        }
        const NoiseSample s = loadNoiseSample(asset("loops.wav", true), dir.path(), 48000, 0, 1 << 20);
        EXPECT_EQ(s.loopStart, c.start);
        EXPECT_EQ(s.loopEnd, c.end);
        // The header shows the forward loops alone.
        const NoiseWaveFile header(file);
        for (const NoiseLoop& loop : header.header().loops) EXPECT_LT(loop.end, 100u);
    }
}

// Something at a noise's path that is no file (a FIFO, a link to a device) is named as what it is:
// never waited on, never read as noise, never taken for a missing asset.
TEST(NoiseSample, AFifoOrADeviceIsNamedAsWhatItIs) {
    TempDir dir;
    fs::create_directories(dir.path() / "noise");
    const fs::path fifo = dir.path() / "noise" / "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path device = dir.path() / "noise" / "zero.wav";
    fs::create_symlink("/dev/zero", device);
    for (const auto& [file, kind] : {std::pair{fifo, "a FIFO"}, std::pair{device, "a character device"}}) {
        try {
            loadNoiseSample(asset(file.filename().string()), dir.path(), 48000, 0, 1 << 20);
            ADD_FAILURE() << kind << ": loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), "the noise recording " + file.string() + " is " + kind + ", not a regular file");
        }
    }
}

TEST(NoiseSample, PathTable) {
    TempDir dir;
    WavSpec spec;
    spec.samples = ramp(4);
    writeFile(dir.path() / "noise" / "sub" / "a.wav", wavBytes(spec));
    struct Case {
        const char* candidate;
        const char* message;
    };
    const Case cases[] = {
        {"C:\\x.wav", "absolute noise sample path is forbidden"},
        {"/abs/x.wav", "absolute noise sample path is forbidden"},
        {"../x.wav", nullptr},  // still inside the root: merely missing
        {"../../x.wav", "noise path escapes sample root"},
        {"sub/../../../x.wav", "noise path escapes sample root"},
        {"sub\\a.wav", ""},  // Windows separators are read as folders
        {"sub/a.wav", ""},
    };
    for (const Case& c : cases) {
        try {
            const NoiseSample s = loadNoiseSample(asset(c.candidate), dir.path(), 48000, 0, 1 << 20);
            ASSERT_NE(c.message, nullptr) << c.candidate;
            EXPECT_STREQ(c.message, "") << c.candidate;
            EXPECT_EQ(s.frameCount(), 4u);
        } catch (const std::runtime_error& e) {
            const std::string expect = c.message == nullptr
                                           ? "missing noise asset: s / on / front (no file at " +
                                                 (dir.path() / "noise" / c.candidate).lexically_normal().string() + ")"
                                           : c.message;
            EXPECT_EQ(e.what(), expect) << c.candidate;
        }
    }
}

TEST(NoiseSample, MonoIsResampledToStereoAtTheOutputRate) {
    TempDir dir;
    WavSpec spec;
    spec.rate = 44100;
    spec.samples = ramp(441, 8192);
    writeFile(dir.path() / "noise" / "m.wav", wavBytes(spec));
    const NoiseSample s = loadNoiseSample(asset("m.wav"), dir.path(), 48000, 0, 1 << 20);
    EXPECT_EQ(s.frameCount(), 480u);  // ceil(441 × 48000 / 44100)
    for (std::size_t i = 0; i < s.frameCount(); ++i) {
        EXPECT_EQ(s.frames[i * 2], s.frames[i * 2 + 1]);
        const double p = std::min(i * 44100.0 / 48000.0, 440.0);
        EXPECT_NEAR(s.frames[i * 2], p * 8192 / 8388608.0, 1e-6) << i;
    }
}

TEST(NoiseSample, LoopMarkersAndCrossfade) {
    TempDir dir;
    WavSpec spec;
    spec.samples = ramp(100);
    spec.loops = {{0, 50}, {10, 18}};  // the last loop counts: 9 frames
    writeFile(dir.path() / "noise" / "l.wav", wavBytes(spec));
    const NoiseSample s = loadNoiseSample(asset("l.wav", true), dir.path(), 48000, 0, 1 << 20);
    EXPECT_EQ(s.loopStart, 10u);
    EXPECT_EQ(s.loopEnd, 18u);
    EXPECT_EQ(s.crossfade, 4u);

    WavSpec none;
    none.samples = ramp(10);
    writeFile(dir.path() / "noise" / "n.wav", wavBytes(none));
    EXPECT_THROW(loadNoiseSample(asset("n.wav", true), dir.path(), 48000, 0, 1 << 20), std::runtime_error);
    EXPECT_THROW(loadNoiseSample(asset("n.wav"), dir.path(), 4000, 0, 1 << 20), std::runtime_error);
}

// The pipes' sample path (fresh owners in the entry's order) with the WAX reader on under `key`,
// and one looped stereo noise at 44.1 kHz written in every form a pipe can take: a WAV file, a
// WAX file, and a raw and a coded entry of a mounted container.
struct NoiseForms {
    fixtures::ScopedPlayerOwners owners{fixtures::plentyOfMemorySetup()};
    TempDir dir;
    fixtures::SampleKey key = fixtures::testSampleKey(9);
    std::vector<std::uint8_t> wav;

    NoiseForms() {
        WavSpec spec;
        spec.channels = 2;
        spec.rate = 44100;
        for (std::int32_t i = 0; i < 3000; ++i) {
            spec.samples.push_back((i * 7919) % 8000000 - 4000000);
            spec.samples.push_back(-((i * 104729) % 7000000) + 3000000);
        }
        spec.loops = {{0, 2000}, {150, 2899}};
        wav = wavBytes(spec);
        writeFile(dir.path() / "n" / "plain.wav", wav);
        writers::WaxSpec waxSpec = writers::waxSpecOfWav(wav);
        waxSpec.key = key;
        writeFile(dir.path() / "n" / "enc.wax", writers::buildWax(waxSpec));
        loading::SampleSourceSetup setup;
        setup.waxKey = key;
        setup.sampleFormatWax = true;
        loading::installSampleSourceHooks(setup);
    }
    // Mounts a container over the sample root holding `entries` (names under the root).
    void mount(std::vector<fixtures::ContainerEntrySpec> entries) {
        fixtures::ContainerWriter writer(key);
        for (auto& e : entries) writer.entry(std::move(e));
        writer.write(dir.path() / "noises.snorg");
        ASSERT_EQ(samples::mountContainer(dir.path() / "noises.snorg", key.data(), dir.path()), "");
    }
    fixtures::ContainerEntrySpec codedEntry(const std::string& name) const {
        const fixtures::SplitWav split = fixtures::splitWav(wav);
        return fixtures::codedSampleEntry(name, split.pcm, split.metadata, key);
    }
    fixtures::ContainerEntrySpec rawEntry(const std::string& name) const {
        const fixtures::SplitWav split = fixtures::splitWav(wav);
        fixtures::ContainerWriter writer(key);
        writer.rawSample(name, split.pcm, split.metadata, {4, 5, 6});
        return writer.entries().back();
    }
};

// Whatever form holds the recording, the noise engine gets the same frames at the output rate
// and the same loop: the pipes' readers decrypt and decode it to the WAV's bytes.
TEST(NoiseSample, EveryFormLoadsTheFramesOfTheWav) {
    NoiseForms forms;
    forms.mount({forms.rawEntry("n/raw.wav"), forms.codedEntry("n/coded.wav")});
    const NoiseSample wav = loadNoiseSample(asset("plain.wav", true, "n"), forms.dir.path(), 48000, 0, 1 << 24);
    ASSERT_EQ(wav.frameCount(), 3266u);  // ceil(3000 × 48000 / 44100)
    EXPECT_EQ(wav.loopStart, 163u);      // 150 × 48000 / 44100 = 163.27
    const NoiseSampleReaders readers = pipeSampleReaders();
    ASSERT_NE(readers.data, nullptr);
    struct Case {
        const char* form;
        std::vector<std::string> candidates;
    };
    const Case cases[] = {
        {"WAV", {"plain.wav"}},
        {"WAX", {"enc.wax"}},
        {"raw container entry", {"raw.wav"}},
        {"coded container entry", {"coded.wav"}},
        {"the first candidate that exists", {"absent.wav", "coded.wav", "plain.wav"}},
    };
    for (const Case& c : cases) {
        organ::NoiseAsset a = asset("", true, "n");
        a.candidates = c.candidates;
        const NoiseSample s = loadNoiseSample(a, forms.dir.path(), 48000, 0, 1 << 24, readers);
        EXPECT_TRUE(s.frames == wav.frames) << c.form;
        EXPECT_EQ(s.loopStart, wav.loopStart) << c.form;
        EXPECT_EQ(s.loopEnd, wav.loopEnd) << c.form;
        EXPECT_EQ(s.crossfade, wav.crossfade) << c.form;
    }
    // The engine reads them the same way and counts their RAM.
    organ::NoiseConfig config;
    config.buses = {"front"};
    for (const char* file : {"enc.wax", "coded.wav"}) {
        organ::NoiseAsset a = asset(file, true, "n");
        a.autostart = true;
        config.assets.push_back(a);
    }
    NoiseEngine engine;
    engine.configure(config, forms.dir.path(), 48000, 4, kNoiseRamBudget, readers);
    ASSERT_EQ(engine.loadedSamples(), 2u);
    EXPECT_EQ(engine.ramUsed(), 2 * wav.frames.size() * sizeof(float));
    EXPECT_TRUE(engine.player().sample(1).frames == wav.frames);
}

// A container entry's loop records are read by the noise's rules, as its loose file's are: the
// alternating loop before the forward one is skipped, where a pipe's reader refuses the entry.
TEST(NoiseSample, AContainerEntrysLoopRecordsAreReadByTheNoisesRules) {
    NoiseForms forms;
    std::vector<std::int32_t> audio(2 * 100, 1 << 20);
    const std::vector<std::uint8_t> wav =
        fixtures::WavBuilder().fmt(1, 2, 48000, 24).smpl(60, 0, {{10, 20, 1}, {30, 60, 0}}).pcm24(audio).bytes();
    const fixtures::SplitWav split = fixtures::splitWav(wav);
    fixtures::ContainerWriter writer(forms.key);
    writer.rawSample("n/alt.wav", split.pcm, split.metadata, {4, 5, 6});
    forms.mount({writer.entries().back()});
    const NoiseSampleReaders readers = pipeSampleReaders();
    ASSERT_NE(readers.data, nullptr);
    const NoiseSample s = loadNoiseSample(asset("alt.wav", true, "n"), forms.dir.path(), 48000, 0, 1 << 24, readers);
    EXPECT_EQ(s.loopStart, 30u);
    EXPECT_EQ(s.loopEnd, 60u);
    const fs::path entry = forms.dir.path() / "n" / "alt.wav";
    try {
        readers.data->containerEntry(entry, true, true, samples::kStreamedWords);
        ADD_FAILURE() << "a pipe's reader took it";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Only forward loops supported: loop 1 of " + entry.string() +
                                " is of type 1 (alternating), not 0 (forward)");
    }
}

// A damaged or cut recording in an encrypted form is refused with the reader's reason and the
// file's name; so is a WAX file when WAX reading is off, as a pipe's would be.
TEST(NoiseSample, DamagedEncryptedRecordingsNameTheFile) {
    NoiseForms forms;
    auto wax = [&](const char* name, const std::function<void(writers::WaxSpec&)>& damage) {
        writers::WaxSpec spec = writers::waxSpecOfWav(forms.wav);
        spec.key = forms.key;
        damage(spec);
        writeFile(forms.dir.path() / "n" / name, writers::buildWax(spec));
    };
    wax("cut.wax", [](writers::WaxSpec& s) { s.tamper.truncateBy = 1000; });
    wax("flipped.wax", [](writers::WaxSpec& s) { s.tamper.flipCipherByte = true; });
    wax("tag.wax", [](writers::WaxSpec& s) { s.tamper.flipTag = true; });
    wax("otherkey.wax", [](writers::WaxSpec& s) { s.key[0] ^= 1; });
    fixtures::ContainerEntrySpec digest = forms.codedEntry("n/digest.wav");
    digest.digest = std::array<std::uint8_t, 32>{};
    fixtures::ContainerEntrySpec cut = forms.codedEntry("n/cutentry.wav");
    cut.storedSize = cut.stored.size() / 2;
    fixtures::ContainerEntrySpec raw = forms.rawEntry("n/rawcut.wav");
    raw.stored.resize(raw.stored.size() - 6);
    forms.mount({digest, cut, raw});

    struct Case {
        const char* file;
        bool wax;  // sampleformat=wax
        const char* reason;
    };
    const Case cases[] = {
        {"cut.wax", true, "invalid RIFF chunk bounds"},  // a noise's words
        {"flipped.wax", true, "WAX"},
        {"tag.wax", true, "WAX"},
        {"otherkey.wax", true, "WAX"},
        {"enc.wax", false, "WAX noise sample without sampleformat=wax"},
        {"digest.wav", true, "digest mismatch"},
        {"cutentry.wav", true, "digest mismatch"},
        {"rawcut.wav", true, "length mismatch"},
    };
    for (const Case& c : cases) {
        NoiseSampleReaders readers = pipeSampleReaders();
        readers.wax = c.wax;
        try {
            loadNoiseSample(asset(c.file, false, "n"), forms.dir.path(), 48000, 0, 1 << 24, readers);
            ADD_FAILURE() << c.file << " loaded";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find((forms.dir.path() / "n" / c.file).string()), std::string::npos) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << c.file << ": " << what;
        }
    }
}

// A small organ: a looping blower (autostart), a key noise with press and release, and a stop.
struct NoiseFixture {
    TempDir dir;
    organ::NoiseConfig config;
    NoiseEngine engine;

    NoiseFixture(std::size_t slots = 16, std::uint64_t ram = kNoiseRamBudget) {
        WavSpec blower;
        blower.channels = 2;
        blower.samples = std::vector<std::int32_t>(2 * 1000, 1 << 20);  // 1/8
        blower.loops = {{100, 899}};
        writeFile(dir.path() / "n" / "blower.wav", wavBytes(blower));
        WavSpec press;
        press.samples = std::vector<std::int32_t>(300, 1 << 21);  // 1/4
        writeFile(dir.path() / "n" / "press.wav", wavBytes(press));
        WavSpec release;
        release.samples = std::vector<std::int32_t>(200, -(1 << 21));
        writeFile(dir.path() / "n" / "release.wav", wavBytes(release));
        config.buses = {"front"};
        organ::NoiseAsset b = asset("blower.wav", true, "n");
        b.autostart = true;
        organ::NoiseAsset p = asset("press.wav", false, "n");
        p.trigger = {0, 1, 60};
        organ::NoiseAsset r = p;
        r.edge = "off";
        r.candidates = {"release.wav"};
        organ::NoiseAsset stop = asset("press.wav", true, "n");
        stop.candidates = {"blower.wav"};
        stop.trigger = {1, 0, 5};
        config.assets = {b, p, r, stop};
        engine.configure(config, dir.path(), 48000, slots, ram);
    }
};

TEST(NoiseEngine, BlowerLoopsFromTheFirstBlock) {
    NoiseFixture f;
    EXPECT_EQ(f.engine.loadedSamples(), 4u);
    EXPECT_EQ(f.engine.ramUsed(), (1000u + 300u + 200u + 1000u) * 8u);
    ASSERT_TRUE(f.engine.startAutostart());
    std::vector<float> bus(2 * 256, 0.0f);
    float* buses[] = {bus.data()};
    fixtures::RealtimeViolationCounter violations;
    f.engine.player().mix(buses, 256);
    EXPECT_FLOAT_EQ(bus[0], 0.125f);
    EXPECT_FLOAT_EQ(bus[511], 0.125f);
    // Keeps playing past its end through the loop.
    for (int i = 0; i < 40; ++i) f.engine.player().mix(buses, 256);
    EXPECT_EQ(f.engine.player().activeVoices(), 1u);
    EXPECT_EQ(violations.counts().total(), 0u);
}

TEST(NoiseEngine, KeyEdgesStartPressAndReleaseNoises) {
    NoiseFixture f;
    fixtures::RealtimeViolationCounter violations;
    EXPECT_FALSE(f.engine.onEvent(NoiseControlKey{0, 2, 60}, true));  // no binding
    EXPECT_TRUE(f.engine.onEvent(NoiseControlKey{0, 1, 60}, false));  // the first "off" does nothing
    EXPECT_EQ(f.engine.player().activeVoices(), 0u);
    f.engine.keyState(1, 60, true);
    f.engine.keyState(1, 60, true);  // a repeated "on" does nothing
    EXPECT_EQ(f.engine.player().activeVoices(), 1u);
    f.engine.keyState(1, 60, false);  // the press noise is one-shot: it keeps playing
    EXPECT_EQ(f.engine.player().activeVoices(), 2u);
    std::vector<float> bus(2 * 100, 0.0f);
    float* buses[] = {bus.data()};
    f.engine.player().mix(buses, 100);
    EXPECT_FLOAT_EQ(bus[0], 0.0f);  // 1/4 − 1/4
    EXPECT_EQ(violations.counts().total(), 0u);
}

TEST(NoiseEngine, LoopingBindingStopsOnOffButNotAReusedSlot) {
    NoiseFixture f(1);
    const NoiseControlKey stop{1, 0, 5};
    f.engine.onEvent(stop, true);
    EXPECT_EQ(f.engine.player().activeVoices(), 1u);
    f.engine.onEvent(stop, false);
    EXPECT_EQ(f.engine.player().activeVoices(), 0u);

    // The voice ends another way, its slot is reused by a key noise: the stale "off" spares it.
    f.engine.onEvent(stop, true);
    const std::uint64_t first = f.engine.player().slot(0).generation;
    f.engine.player().stopVoice(0, first);
    f.engine.keyState(1, 60, true);
    EXPECT_EQ(f.engine.player().slot(0).generation, first + 1);
    f.engine.onEvent(stop, false);
    EXPECT_TRUE(f.engine.player().slot(0).active);
    // With the only slot busy a new start is dropped.
    f.engine.onEvent(stop, true);
    EXPECT_EQ(f.engine.player().activeVoices(), 1u);
    EXPECT_FALSE(f.engine.startAutostart());
}

TEST(NoiseEngine, BindingsAreUniqueAndNameKnownSamples) {
    NoiseFixture f;
    EXPECT_THROW(f.engine.bindControls({1, 0, 5}, {0}, {}, false), std::logic_error);
    EXPECT_THROW(f.engine.bindControls({1, 0, 6}, {}, {4}, false), std::out_of_range);
    f.engine.bindControls({2, 0, 1}, {1}, {}, false);
    f.engine.onEvent(logic::NoiseTriggerKey{2, 0, 1}, true);
    EXPECT_EQ(f.engine.player().activeVoices(), 1u);
    const std::vector<NoiseControlKey> bound = f.engine.boundKeys();
    EXPECT_EQ(bound, (std::vector<NoiseControlKey>{{1, 0, 5}, {2, 0, 1}}));
}

TEST(NoiseEngine, MixCrossfadesTheLoopEnd) {
    NoisePlayer player(1, 1);
    NoiseSample s;
    for (int i = 0; i < 12; ++i) s.frames.insert(s.frames.end(), {static_cast<float>(i), static_cast<float>(i)});
    s.loop = true;
    s.loopStart = 2;
    s.loopEnd = 10;  // 9 frames
    s.crossfade = 100;
    player.addSample(s);
    EXPECT_EQ(player.sample(0).crossfade, 4u);
    player.start();
    EXPECT_THROW(player.addSample(s), std::logic_error);
    ASSERT_EQ(player.startVoice(0), 0);
    std::vector<float> bus(2 * 20, 0.0f);
    float* buses[] = {bus.data()};
    player.mix(buses, 20);
    // Frames 7..10 blend with 2..5 by k/(g+1); then the loop goes on at start + g = 6.
    const float expect[] = {0,
                            1,
                            2,
                            3,
                            4,
                            5,
                            6,
                            0.2f * 2 + 0.8f * 7,
                            0.4f * 3 + 0.6f * 8,
                            0.6f * 4 + 0.4f * 9,
                            0.8f * 5 + 0.2f * 10,
                            6,
                            0.2f * 2 + 0.8f * 7};
    for (std::size_t i = 0; i < std::size(expect); ++i) EXPECT_NEAR(bus[i * 2], expect[i], 1e-5) << i;
}

// Many voices on two buses, looped and not, with loops short enough that crossfades and ends fall
// inside blocks of several sizes: mixing them together gives each bus the sum of the voices mixed
// one at a time (the voices that run plainly through a block are summed in groups).
TEST(NoiseEngine, MixingManyVoicesTogetherEqualsMixingEachAlone) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-0.1f, 0.1f);
    std::vector<NoiseSample> bank;
    for (int i = 0; i < 6; ++i) {
        NoiseSample s;
        s.frames.resize(2 * static_cast<std::size_t>(300 + 170 * i));
        for (float& x : s.frames) x = value(rng);
        s.bus = static_cast<std::uint64_t>(i % 2);
        s.loop = i != 5;
        s.loopStart = 20 + 10 * static_cast<std::uint64_t>(i);
        s.loopEnd = s.frameCount() - 1 - 5 * static_cast<std::uint64_t>(i);
        s.crossfade = 8 + 12 * static_cast<std::uint64_t>(i);
        bank.push_back(std::move(s));
    }
    const auto playerWith = [&](std::size_t slots) {
        auto player = std::make_unique<NoisePlayer>(2, slots);
        for (const NoiseSample& s : bank) player->addSample(s);
        player->start();
        return player;
    };
    constexpr std::size_t kVoices = 21;  // two tiles and a part of one on each bus
    constexpr std::uint64_t kBlocks[] = {256, 1, 97, 256, 13, 256, 200, 256, 256, 31, 256};
    auto together = playerWith(kVoices);
    std::vector<std::unique_ptr<NoisePlayer>> alone;
    std::vector<int> startBlock;
    for (std::size_t v = 0; v < kVoices; ++v) {
        alone.push_back(playerWith(1));
        startBlock.push_back(static_cast<int>(v * 4 / kVoices));  // voices join over the first four blocks
    }
    fixtures::RealtimeViolationCounter violations;
    for (std::size_t block = 0; block < std::size(kBlocks); ++block) {
        const std::uint64_t n = kBlocks[block];
        for (std::size_t v = 0; v < kVoices; ++v) {
            if (startBlock[v] != static_cast<int>(block)) continue;
            ASSERT_EQ(together->startVoice(v % bank.size()), static_cast<std::int64_t>(v));
            ASSERT_EQ(alone[v]->startVoice(v % bank.size()), 0);
        }
        std::vector<float> busA(2 * n, 0.0f), busB(2 * n, 0.0f), sumA(2 * n, 0.0f), sumB(2 * n, 0.0f);
        float* buses[] = {busA.data(), busB.data()};
        together->mix(buses, n);
        for (std::size_t v = 0; v < kVoices; ++v) {
            std::vector<float> a(2 * n, 0.0f), b(2 * n, 0.0f);
            float* one[] = {a.data(), b.data()};
            alone[v]->mix(one, n);
            for (std::size_t i = 0; i < 2 * n; ++i) {
                sumA[i] += a[i];
                sumB[i] += b[i];
            }
            EXPECT_EQ(together->slot(v).active, alone[v]->slot(0).active) << "voice " << v << " block " << block;
            EXPECT_EQ(together->slot(v).position, alone[v]->slot(0).position) << "voice " << v << " block " << block;
        }
        for (std::size_t i = 0; i < 2 * n; ++i) {
            ASSERT_NEAR(busA[i], sumA[i], 1e-6) << "block " << block << " float " << i;
            ASSERT_NEAR(busB[i], sumB[i], 1e-6) << "block " << block << " float " << i;
        }
    }
    EXPECT_EQ(violations.counts().total(), 0u);
    EXPECT_LT(together->activeVoices(), kVoices);  // the unlooped sample's voices ended
    EXPECT_GT(together->activeVoices(), 0u);
}

// What every noise shares refuses the engine; what one noise lacks leaves that noise out, said,
// and the others load.
TEST(NoiseEngine, ConfigurationErrors) {
    NoiseFixture f;
    struct Case {
        const char* name;
        std::uint64_t ram;
        std::function<void(organ::NoiseConfig&)> change;
        std::vector<std::string> messages;  // one: the engine's refusal; else the noises left out
        bool refused;
    };
    const Case cases[] = {
        {"no buses", kNoiseRamBudget, [](organ::NoiseConfig& c) { c.buses.clear(); }, {"noise has no audio buses"},
         true},
        {"repeated bus", kNoiseRamBudget, [](organ::NoiseConfig& c) { c.buses.push_back("front"); },
         {"repeated noise bus"}, true},
        {"unknown bus", kNoiseRamBudget, [](organ::NoiseConfig& c) { c.assets[1].bus = "rear"; },
         {"s / on / front: unknown noise bus: rear"}, false},
        {"edge", kNoiseRamBudget, [](organ::NoiseConfig& c) { c.assets[1].edge = "unspecified"; },
         {"s / unspecified / front: non-autostart noise without on/off edge"}, false},
        // The blower's 8000 bytes fit; the press noise's 2400, the release's 1600 and the stop's
        // 8000 do not fit the 1000 left.
        {"budget",
         9000,
         [](organ::NoiseConfig&) {},
         {"s / on / front: noise sample exceeds RAM allocation limit",
          "s / off / front: noise sample exceeds RAM allocation limit",
          "s / on / front: noise sample exceeds RAM allocation limit"},
         false},
    };
    for (const Case& c : cases) {
        organ::NoiseConfig config = f.config;
        c.change(config);
        NoiseEngine engine;
        try {
            engine.configure(config, f.dir.path(), 48000, 8, c.ram);
            EXPECT_FALSE(c.refused) << c.name;
            EXPECT_EQ(engine.leftOut(), c.messages) << c.name;
            EXPECT_EQ(engine.loadedSamples(), config.assets.size() - c.messages.size()) << c.name;
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.refused) << c.name << ": " << e.what();
            EXPECT_EQ(std::vector<std::string>{e.what()}, c.messages) << c.name;
            EXPECT_FALSE(engine.configured()) << c.name;
        }
    }
}

// One noise file that cannot be read silences that noise alone, named with its file: the blower
// with a broken head, or gone, leaves the key noises playing on their edges.
TEST(NoiseEngine, ABrokenNoiseFileSilencesThatNoiseAlone) {
    NoiseFixture f;
    const fs::path blower = f.dir.path() / "n" / "blower.wav";
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string why;
    };
    const Case cases[] = {
        {"not a RIFF file", [&] { writeFile(blower, std::vector<std::uint8_t>(64, 'x')); },
         "not a RIFF/WAVE noise sample: " + blower.string() + " does not begin with \"RIFF\" and \"WAVE\""},
        {"gone", [&] { fs::remove(blower); },
         "missing noise asset: s / on / front (no file at " + blower.string() + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        NoiseEngine engine;
        engine.configure(f.config, f.dir.path(), 48000, 8);
        // The blower is the autostart asset and the stop's: both left out.
        EXPECT_EQ(engine.leftOut(), (std::vector<std::string>{"s / on / front: " + c.why, "s / on / front: " + c.why}));
        ASSERT_EQ(engine.loadedSamples(), 2u);
        EXPECT_TRUE(engine.startAutostart());  // nothing left to start
        std::vector<float> bus(2 * 64, 0.0f);
        float* buses[] = {bus.data()};
        engine.player().mix(buses, 64);
        EXPECT_EQ(bus[0], 0.0f) << "no blower";
        engine.keyState(1, 60, true);
        engine.player().mix(buses, 64);
        EXPECT_FLOAT_EQ(bus[2 * 64 - 1], 0.25f) << "the key's press noise";
        EXPECT_FALSE(engine.onEvent(NoiseControlKey{1, 0, 5}, true)) << "the stop noise has no binding";
    }
}

class CountingPoll final : public NoiseBindingPoll {
public:
    NoiseEngine* engine = nullptr;
    bool stopOn = false;
    int polls = 0;
    void pollNoiseBindings() noexcept override {
        ++polls;
        engine->onEvent(NoiseControlKey{1, 0, 5}, stopOn);
    }
};

// The premix while the workers render gives the same output as the mix at the end of the block,
// and both forms start a switch noise in the block its switch changed.
TEST(NoiseMix, PremixEqualsTheNormalMix) {
    NoiseFixture a, b;
    CountingPoll pollA, pollB;
    pollA.engine = &a.engine;
    pollB.engine = &b.engine;
    NoiseMix mixA(a.engine, &pollA), mixB(b.engine, &pollB);
    a.engine.startAutostart();
    b.engine.startAutostart();
    std::vector<float> outA(2 * 600), outB(2 * 600);
    fixtures::RealtimeViolationCounter violations;
    for (int block = 0; block < 6; ++block) {
        const bool stop = block >= 2 && block < 4;
        pollA.stopOn = pollB.stopOn = stop;
        std::fill(outA.begin(), outA.end(), 0.5f);
        std::fill(outB.begin(), outB.end(), 0.5f);
        if (block == 4) {
            a.engine.keyState(1, 60, true);
            b.engine.keyState(1, 60, true);
        }
        mixA.premix(600);
        mixA.mixInto(outA.data(), 600, 1.0f);
        mixB.mixInto(outB.data(), 600, 1.0f);
        ASSERT_EQ(outA, outB) << block;
        EXPECT_FLOAT_EQ(outA[0], 0.625f + (stop ? 0.125f : 0.0f) + (block == 4 ? 0.25f : 0.0f)) << block;
    }
    EXPECT_EQ(violations.counts().total(), 0u);
    EXPECT_EQ(mixA.audibleBlocks(), 6u);
    EXPECT_EQ(pollA.polls, 6);   // once per block
    EXPECT_EQ(pollB.polls, 18);  // once per 256-frame piece
}

TEST(NoiseMix, CountsOnlyAudibleBlocks) {
    NoiseFixture f;
    NoiseMix mix(f.engine, nullptr);
    std::vector<float> out(2 * 64, 0.0f);
    mix.mixInto(out.data(), 64, 1.0f);
    EXPECT_EQ(mix.audibleBlocks(), 0u);
    f.engine.startAutostart();
    std::fill(out.begin(), out.end(), 0.5f);
    mix.mixInto(out.data(), 64, 1.0f);
    EXPECT_EQ(mix.audibleBlocks(), 1u);
    EXPECT_FLOAT_EQ(out[5], 0.625f);  // the blower's 1/8 added
}

// The noise is added to the perspective mix as it sums, past full scale too, and below it: a
// sample the mix took past 1 that the noise brings back inside is written inside, and the output's
// one limit after both counts only what stays beyond.
TEST(NoiseMix, AddsToTheMixAsItSumsForTheOutputsOneLimit) {
    NoiseFixture f;
    NoiseMix mix(f.engine, nullptr);
    f.engine.startAutostart();  // the blower: 1/8 on both channels
    std::vector<float> out(2 * 64, 0.0f);
    std::fill(out.begin(), out.begin() + 32, 0.95f);       // 16 frames the blower takes past 1
    std::fill(out.begin() + 32, out.begin() + 64, -1.1f);  // 16 frames the blower brings back inside
    std::fill(out.begin() + 64, out.end(), -0.5f);         // 32 frames inside
    mix.mixInto(out.data(), 64, 1.0f);
    EXPECT_FLOAT_EQ(out[0], 1.075f);
    EXPECT_FLOAT_EQ(out[32], -0.975f);
    EXPECT_FLOAT_EQ(out[127], -0.375f);
    kernels::ClipMeter meter;
    kernels::limitToFullScale(out.data(), out.size(), meter);
    EXPECT_EQ(meter.clipped(), 32u);
    EXPECT_FLOAT_EQ(meter.peak(), 1.075f);
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](float x) { return std::fabs(x) == 1.0f; }), 32);
}

}  // namespace
}  // namespace sonnarius::engine::living
