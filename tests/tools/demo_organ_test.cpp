#include "tools/demo/demo_organ.h"
#include "common/json_parser.h"
#include "player/logic/logic_runtime.h"
#include "player/midifile/midi_file.h"
#include "player/organ/enclosures.h"
#include "player/organ/organ_identity.h"
#include "player/organ/organ_project.h"
#include "player/organ/organ_sample_path.h"
#include "player/settings/preference_store.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/demo/demo_organs.h"
#include "tools/demo/demo_piece.h"
#include "tools/demo/organ_logic.h"
#include "tools/demo/pipe_synth.h"
#include "tools/demo/wav_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace sonnarius::organ;

using namespace sonnarius;
using namespace sonnarius::demo;

namespace {
std::uint32_t u32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}
std::uint16_t u16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

// The chunk bodies of a RIFF/WAVE file by id, walking the chunk chain as the readers do.
std::map<std::string, std::string> chunks(const std::string& wav) {
    std::map<std::string, std::string> out;
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    EXPECT_EQ(u32(wav, 4), wav.size() - 8);
    std::size_t at = 12;
    while (at + 8 <= wav.size()) {
        std::uint32_t size = u32(wav, at + 4);
        EXPECT_LE(at + 8 + size, wav.size());
        out[wav.substr(at, 4)] = wav.substr(at + 8, size);
        at += 8 + size + size % 2;
    }
    EXPECT_EQ(at, wav.size());
    return out;
}

std::int32_t sample24(const std::string& data, std::size_t index) {
    std::uint32_t v = static_cast<unsigned char>(data[3 * index]) |
                      (static_cast<unsigned char>(data[3 * index + 1]) << 8) |
                      (static_cast<unsigned char>(data[3 * index + 2]) << 16);
    return static_cast<std::int32_t>(v << 8) >> 8;
}
}  // namespace

TEST(DemoWav, MainRecordingHasAFormatASeamlessLoopAndItsPitch) {
    PipeVoice voice;
    voice.frequency = 440.0 * std::pow(2.0, (40 - 69) / 12.0);  // an awkward period in frames
    voice.harmonics = {1.0, 0.5, 0.3, 0.2};
    voice.stereoDelayFrames = 9;
    voice.chiff = 0.5;
    std::string wav = encodeWav24(synthesiseMain(voice, 44100, 0.3));
    auto c = chunks(wav);

    const std::string& fmt = c["fmt "];
    ASSERT_EQ(fmt.size(), 16u);
    EXPECT_EQ(u16(fmt, 0), 1);  // PCM
    EXPECT_EQ(u16(fmt, 2), 2);  // stereo
    EXPECT_EQ(u32(fmt, 4), 44100u);
    EXPECT_EQ(u16(fmt, 12), 6);  // block alignment
    EXPECT_EQ(u16(fmt, 14), 24);
    const std::string& data = c["data"];
    ASSERT_EQ(data.size() % 6, 0u);
    const std::size_t frames = data.size() / 6;

    const std::string& smpl = c["smpl"];
    ASSERT_EQ(smpl.size(), 36u + 24u);
    double pitch = u32(smpl, 12) + u32(smpl, 16) / 4294967296.0;
    EXPECT_NEAR(pitch, 40.0, 0.02);  // within 2 cents of the nominal note
    ASSERT_EQ(u32(smpl, 28), 1u);
    EXPECT_EQ(u32(smpl, 36 + 4), 0u);  // forward
    std::uint32_t start = u32(smpl, 36 + 8);
    std::uint32_t end = u32(smpl, 36 + 12);
    ASSERT_LT(start, end);
    ASSERT_LT(end, frames);

    // Jumping from the loop end back to its start continues the wave without a step: the frame
    // after the end equals the start frame on both channels (up to rounding).
    for (std::size_t ch = 0; ch < 2; ++ch) {
        EXPECT_NEAR(sample24(data, 2 * (end + 1) + ch), sample24(data, 2 * start + ch), 64) << ch;
        EXPECT_NEAR(sample24(data, 2 * (end + 2) + ch), sample24(data, 2 * (start + 1) + ch), 64) << ch;
    }
    // The recording is audible, not clipped, and silent in the very first frame.
    std::int32_t peak = 0;
    for (std::size_t i = 0; i < frames * 2; ++i) peak = std::max(peak, std::abs(sample24(data, i)));
    EXPECT_GT(peak, 8388608 / 8);
    EXPECT_LT(peak, 8388607);
    EXPECT_EQ(sample24(data, 0), 0);

    const std::string& cue = c["cue "];
    ASSERT_EQ(cue.size(), 28u);
    EXPECT_EQ(u32(cue, 0), 1u);
    EXPECT_LT(u32(cue, 24), frames);
}

TEST(DemoWav, ReleaseRecordingFadesToSilenceWithoutLoops) {
    PipeVoice voice;
    voice.frequency = 261.6;
    voice.harmonics = {1.0, 0.3};
    std::string wav = encodeWav24(synthesiseRelease(voice, 48000, 0.1));
    auto c = chunks(wav);
    EXPECT_EQ(u32(c["fmt "], 4), 48000u);
    EXPECT_EQ(u32(c["smpl"], 28), 0u);
    EXPECT_EQ(c.count("cue "), 0u);
    const std::string& data = c["data"];
    std::size_t frames = data.size() / 6;
    EXPECT_EQ(frames, 4800u);
    EXPECT_GT(std::abs(sample24(data, 0)) + std::abs(sample24(data, 2)), 0);
    EXPECT_EQ(sample24(data, 2 * (frames - 1)), 0);
    EXPECT_EQ(sample24(data, 2 * (frames - 1) + 1), 0);
}

// The tremulant's main recording loops over whole beats of it as well as whole periods of the tone,
// so the beat runs on seamlessly, and its level swings by the depth each way.
TEST(DemoWav, ATremulantRecordingLoopsWholeBeatsAndItsLevelBeats) {
    PipeVoice voice;
    voice.frequency = 440.0 * std::pow(2.0, (40 - 69) / 12.0);
    voice.harmonics = {1.0, 0.4, 0.2};
    voice.stereoDelayFrames = 7;
    voice.tremulantHz = 5.5;
    voice.tremulantDepth = 0.25;
    voice.tremulantCents = 10;
    const WavRecording r = synthesiseMain(voice, 48000, 0.6);
    ASSERT_EQ(r.loops.size(), 1u);
    const auto [start, end] = r.loops[0];
    const std::uint32_t length = end - start + 1;
    const double beats = length * 5.5 / 48000;  // the loop's beats at the asked rate
    EXPECT_NEAR(beats, std::round(beats), 0.05);
    EXPECT_GE(std::round(beats), 2);
    EXPECT_NEAR(r.pitch, 40.0, 0.005);  // the tone, fitted to the loop, stays on its note
    for (std::size_t ch = 0; ch < 2; ++ch)
        for (std::uint32_t k = 0; k < 2; ++k)
            EXPECT_NEAR(r.samples[2 * (end + 1 + k) + ch], r.samples[2 * (start + k) + ch], 2e-4) << ch << " " << k;
    // The level over each period of the tone across the loop: (largest - smallest) / mean about
    // 2 x 0.25.
    const auto period = static_cast<std::uint32_t>(std::lround(48000 / voice.frequency));
    std::vector<double> levels;
    for (std::uint32_t at = start; at + period <= start + length; at += period) {
        double sum = 0;
        for (std::uint32_t i = at; i < at + period; ++i) sum += r.samples[2 * i] * r.samples[2 * i];
        levels.push_back(std::sqrt(sum / period));
    }
    const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
    double mean = 0;
    for (const double l : levels) mean += l / static_cast<double>(levels.size());
    EXPECT_NEAR((*high - *low) / mean, 0.5, 0.06);
}

// A struck bar rings on from its first frames and dies away to silence: no loop and no cue, so the
// player keeps it as a one-shot pipe, and its rank's damper ends it at the key's release.
TEST(DemoWav, AStruckBarRingsDownWithoutALoop) {
    PipeVoice voice;
    voice.frequency = 880;
    voice.harmonics = {1.0, 0.55, 0.3, 0.17};
    voice.releaseSeconds = 0.4;
    const std::string wav = encodeWav24(synthesiseStruck(voice, 48000, 1.0));
    auto c = chunks(wav);
    EXPECT_EQ(u32(c["smpl"], 28), 0u);
    EXPECT_EQ(c.count("cue "), 0u);
    const std::string& data = c["data"];
    const std::size_t frames = data.size() / 6;
    EXPECT_EQ(frames, 48000u);
    double head = 0, tail = 0;
    for (std::size_t i = 0; i < 4800; ++i) {
        head += std::pow(sample24(data, 2 * (480 + i)), 2);
        tail += std::pow(sample24(data, 2 * (frames - 4800 + i)), 2);
    }
    EXPECT_GT(head, 0);
    EXPECT_LT(tail / head, 0.02);
    EXPECT_EQ(sample24(data, 2 * (frames - 1)), 0);
}

// What the player's controls act on is there in the demo organ a new user starts with: the wind
// (a reservoir and a chest for every division), the pipe attraction, the sampled tremulant with the
// logic that its button toggles, and the Glockenspiel's damper.
TEST(DemoOrgan, EveryControlOfThePlayerHasSomethingToActOn) {
    const DemoOrganPlan plan = makeDemoOrganPlan(DemoOrganOptions{});
    const std::string document = demoOrganJson(plan);
    const JsonValue root = parseJson(document);
    const JsonValue& wind = root.at("organ").at("windModel");
    EXPECT_GT(wind.at("defaultEffectPercent").asNumber(), 0);
    EXPECT_GT(wind.at("reservoir").at("maxFlow").asNumber(), 0);
    std::set<std::string> chestDivisions, rankDivisions;
    for (const JsonValue& chest : wind.at("chests").elements) chestDivisions.insert(chest.at("divisionId").asString());
    for (const JsonValue& rank : root.at("ranks").elements) rankDivisions.insert(rank.at("divisionId").asString());
    EXPECT_EQ(chestDivisions, rankDivisions);
    EXPECT_GT(root.at("organ").at("pipeCoupling").at("defaultStrengthPercent").asNumber(), 0);

    // The Glockenspiel: struck, and damped.
    const std::map<int, DamperSettings> dampers = loadDamperSettings(root);
    ASSERT_EQ(dampers.size(), 1u);
    EXPECT_EQ(dampers.begin()->first, 107);
    EXPECT_GT(dampers.begin()->second.decayMs, 0);

    // The tremulant on the Gedackt 8', and its button's logic: a press switches it on, the next off.
    const JsonValue& tremulants = root.at("tremulants");
    ASSERT_EQ(tremulants.elements.size(), 1u);
    EXPECT_EQ(tremulants.elements[0].at("name").asString(), "Tremulant");
    ASSERT_EQ(tremulants.elements[0].at("rankIds").elements.size(), 1u);
    EXPECT_EQ(tremulants.elements[0].at("rankIds").elements[0].asNumber(), 104);
    logic::LogicRuntime runtime;
    std::vector<logic::Diagnostic> diagnostics;
    ASSERT_TRUE(runtime.load(makeOrganLogicJson(document), diagnostics));
    std::uint64_t t = 0;
    const auto press = [&](const char* path) {
        ASSERT_TRUE(runtime.setDigital(path, true, t += 1000));
        ASSERT_TRUE(runtime.setDigital(path, false, t));
        ASSERT_TRUE(runtime.advanceAndFlush(t += 1000));
    };
    const auto on = [&] {
        bool value = false;
        EXPECT_TRUE(runtime.getDigital("tremulant_trem_sw.selected", value));
        return value;
    };
    EXPECT_FALSE(on());
    press("tremulant_trem_sw.pressed");
    EXPECT_TRUE(on());
    press("tremulant_trem_sw.pressed");
    EXPECT_FALSE(on());
    press("tremulant_trem_sw.pressed");
    press("tremulant_control.cancel");
    EXPECT_FALSE(on());

    // Without the Gedackt (a smaller disposition) the organ has no tremulant.
    DemoOrganOptions small;
    small.ranks = 3;
    EXPECT_EQ(parseJson(demoOrganJson(makeDemoOrganPlan(small))).find("tremulants"), nullptr);
}

TEST(DemoOrgan, ReadsBackWithEveryReferenceOnDisk) {
    fixtures::TempFolder tmp;
    DemoOrganOptions options;
    options.perspectives = 3;
    options.noteStep = 12;
    options.mainSeconds = 0.05;
    options.releaseSeconds = 0.02;
    writeDemoOrgan(tmp.path(), options);

    Organ organ = loadOrganProject((tmp / "organ.json").string());
    EXPECT_EQ(organ.perspectives.size(), 3u);
    EXPECT_EQ(organ.manuals.size(), 3u);
    EXPECT_EQ(organ.ranks.size(), 7u);  // the disposition's six and the Glockenspiel
    EXPECT_EQ(organ.stops.size(), 7u);
    EXPECT_EQ(organ.couplers.size(), 4u);
    int reeds = 0;
    for (const auto& [id, rank] : organ.ranks) {
        reeds += rank.name.find("Trumpet") != std::string::npos || rank.name.find("Oboe") != std::string::npos;
        // The struck bars have their Main only; the Gedackt is recorded with its tremulant too.
        std::vector<std::string> layers = {"Main", "R0", "R1", "R2"};
        if (rank.name == "Glockenspiel") layers = {"Main"};
        if (rank.name == "Gedackt 8'") layers.insert(layers.end(), {"Tr", "RTr"});
        for (const auto& [note, pipe] : rank.pipes) {
            EXPECT_EQ(pipe.layers.size(), layers.size()) << id << " " << note;
            for (const auto& perspective : organ.perspectives) {
                OrganSampleLookup lookup(tmp.path(), rank, note, perspective.id);
                for (const std::string& layer : layers) {
                    auto path = lookup.resolve(layer);
                    ASSERT_TRUE(path) << id << " " << note << " " << layer;
                    EXPECT_TRUE(std::filesystem::is_regular_file(*path)) << path->string();
                }
            }
        }
    }
    EXPECT_EQ(reeds, 2);

    // The 4' rank records an octave above its key, the 16' rank an octave below.
    const OrganRank& octave = organ.ranks.at(102);
    const OrganRank& subbass = organ.ranks.at(106);
    EXPECT_EQ(octave.baseHarm, 16);
    EXPECT_EQ(subbass.baseHarm, 4);
    auto pitchOf = [&](const OrganRank& rank, int note) {
        std::string wav = fixtures::readWholeFile(*resolveOrganSamplePath(tmp.path(), rank, note, "close", "Main"));
        std::string smpl = chunks(wav)["smpl"];
        return u32(smpl, 12) + u32(smpl, 16) / 4294967296.0;
    };
    EXPECT_NEAR(pitchOf(octave, 60), 72.0, 0.02);
    EXPECT_NEAR(pitchOf(subbass, 36), 24.0, 0.02);
    // The reeds have drifted 4 cents sharp: the pipe attraction pulls them to the flues.
    EXPECT_NEAR(pitchOf(organ.ranks.at(103), 60), 60.04, 0.005);
}

TEST(DemoOrgan, IsDeterministicAndScalesByRanks) {
    fixtures::TempFolder a;
    fixtures::TempFolder b;
    DemoOrganOptions options;
    options.ranks = 1;
    options.noteStep = 30;
    options.mainSeconds = 0.05;
    options.releaseSeconds = 0.02;
    writeDemoOrgan(a.path(), options);
    writeDemoOrgan(b.path(), options);
    EXPECT_EQ(fixtures::readWholeFile(a / "organ.json"), fixtures::readWholeFile(b / "organ.json"));
    std::string sample = "Principal8/Rear/Main/066.wav";
    EXPECT_EQ(fixtures::readWholeFile(a / sample), fixtures::readWholeFile(b / sample));

    DemoOrganOptions many;
    many.ranks = 13;
    OrganJsonValue root = OrganJsonReader(demoOrganJson(makeDemoOrganPlan(many))).parseDocument();
    Organ organ = buildOrgan(root);
    EXPECT_EQ(organ.ranks.size(), 14u);  // and the Glockenspiel after them
    EXPECT_EQ(organ.stops.size(), 14u);
    EXPECT_EQ(organ.ranks.at(113).name, "Principal 8' (3)");
    EXPECT_EQ(organ.ranks.at(113).samplePath, "Principal8_3");
    EXPECT_EQ(organ.ranks.at(114).name, "Glockenspiel");
}

// The tests' demo organ (written once per test program and copied) holds the bytes the writer
// writes, file for file, and a test's copy is its own: a change to one is in no other.
TEST(DemoOrgan, TheTestsCopiesHoldTheWritersBytesEachTheirOwn) {
    DemoOrganOptions options;
    options.ranks = 1;
    options.noteStep = 30;
    options.mainSeconds = 0.05;
    options.releaseSeconds = 0.02;
    fixtures::TempFolder written, first, second;
    writeDemoOrgan(written.path(), options);
    fixtures::writeDemoOrgan(first / "organ", options);
    fixtures::writeDemoOrgan(second / "organ", options);
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(written.path()))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), written.path()).string()] = fixtures::readWholeFile(entry.path());
    ASSERT_GT(files.size(), 10u);
    for (const fixtures::TempFolder* copy : {&first, &second}) {
        std::size_t held = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(copy->path() / "organ")) {
            if (!entry.is_regular_file()) continue;
            ++held;
            const std::string name = std::filesystem::relative(entry.path(), copy->path() / "organ").string();
            ASSERT_EQ(files.count(name), 1u) << name;
            EXPECT_EQ(fixtures::readWholeFile(entry.path()), files[name]) << name;
        }
        EXPECT_EQ(held, files.size());
    }
    fixtures::writeWholeFile(first / "organ" / "organ.json", "changed");
    EXPECT_EQ(fixtures::readWholeFile(second / "organ" / "organ.json"), files["organ.json"]);
    fixtures::TempFolder third;
    fixtures::writeDemoOrgan(third.path(), options);
    EXPECT_EQ(fixtures::readWholeFile(third / "organ.json"), files["organ.json"]) << "the next copy is whole";
    options.mainSeconds = 0.1;  // another organ: written of its own
    fixtures::TempFolder other;
    fixtures::writeDemoOrgan(other.path(), options);
    EXPECT_NE(fixtures::readWholeFile(other / "organ.json"), files["organ.json"]);
}

// The organ's sample-set identity names its recordings: the 48 kHz and 44.1 kHz organs (same
// paths, other recordings) and organs with other recording lengths never share tuning or voicing
// documents, while the same options give the same identity.
TEST(DemoOrgan, OrgansWhoseRecordingsDifferHaveDifferentSampleSetIdentities) {
    const auto identity = [](unsigned rate, double mainSeconds) {
        fixtures::TempFolder tmp;
        DemoOrganOptions options;
        options.ranks = 1;
        options.noteStep = 30;
        options.mainSeconds = mainSeconds;
        options.releaseSeconds = 0.02;
        options.sampleRate = rate;
        writeDemoOrgan(tmp.path(), options);
        return computeSampleSetId(parseJson(fixtures::readWholeFile(tmp / "organ.json")));
    };
    const std::string at48 = identity(48000, 0.05);
    EXPECT_EQ(at48.rfind("set:demo-48000-", 0), 0u) << at48;
    EXPECT_EQ(identity(48000, 0.05), at48);
    const std::string at44 = identity(44100, 0.05);
    EXPECT_EQ(at44.rfind("set:demo-44100-", 0), 0u) << at44;
    EXPECT_NE(at44.substr(at44.size() - 16), at48.substr(at48.size() - 16));
    EXPECT_NE(identity(48000, 0.5), at48);
}

// The organ id names the shape: organs of two shapes (other stops, other recordings) keep their
// preferences apart, where one shared document would make each start set the other's crescendo
// aside; the default shape keeps the id its preferences are stored under, and a shape always gets
// the same id. make-organ writes over a folder that holds a demo organ of any shape.
TEST(DemoOrgan, OrgansOfAnotherShapeHaveAnIdOfTheirOwn) {
    DemoOrganOptions small;
    small.ranks = 1;
    small.sampleRate = 44100;
    EXPECT_EQ(demoOrganId(DemoOrganOptions{}), "sonnarius-demo");
    const std::string id = demoOrganId(small);
    EXPECT_EQ(id.rfind("sonnarius-demo-", 0), 0u) << id;
    EXPECT_EQ(id.size(), std::string("sonnarius-demo-").size() + 8) << id;
    EXPECT_EQ(demoOrganId(small), id);
    DemoOrganOptions longer;
    longer.mainSeconds = 4;
    DemoOrganOptions rate;
    rate.sampleRate = 44100;
    const std::set<std::string> ids = {demoOrganId(DemoOrganOptions{}), id, demoOrganId(longer), demoOrganId(rate)};
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_NE(sonnarius::settings::organPreferencesFileName(id),
              sonnarius::settings::organPreferencesFileName(demoOrganId(DemoOrganOptions{})));

    fixtures::TempFolder tmp;
    small.noteStep = 30;
    small.mainSeconds = 0.05;
    small.releaseSeconds = 0.02;
    writeDemoOrgan(tmp.path(), small);
    const JsonValue written = parseJson(fixtures::readWholeFile(tmp / "organ.json"));
    EXPECT_EQ(written.find("organ")->find("id")->text, demoOrganId(small));
    EXPECT_TRUE(holdsDemoOrgan(tmp.path()));
    fixtures::writeWholeFile(tmp / "organ.json", R"({"organ": {"id": "sonnarius-demo-not-hex"}})");
    EXPECT_FALSE(holdsDemoOrgan(tmp.path()));
}

// Long releases (make-organ --release) ring over their length; the short decay would leave them
// silent after the first tenth of a second, and no tails would pile up in a dense piece.
TEST(DemoOrgan, ReleaseDecayFollowsTheChosenLength) {
    const auto tailShare = [](double decaySeconds) {
        fixtures::TempFolder tmp;
        DemoOrganOptions options;
        options.ranks = 1;
        options.noteStep = 30;
        options.mainSeconds = 0.05;
        options.releaseSeconds = 0.4;
        options.releaseDecaySeconds = decaySeconds;
        options.noises = false;
        writeDemoOrgan(tmp.path(), options);
        const std::string data = chunks(fixtures::readWholeFile(tmp / "Principal8/Rear/R0/066.wav"))["data"];
        const std::size_t frames = data.size() / 6;
        EXPECT_EQ(frames, 19200u);  // 0.4 s at 48 kHz
        // Energy of the second half against the first.
        double first = 0, second = 0;
        for (std::size_t i = 0; i < frames * 2; ++i) {
            const double v = sample24(data, i);
            (i < frames ? first : second) += v * v;
        }
        return second / first;
    };
    const double shortDecay = tailShare(0);
    const double longDecay = tailShare(0.2);
    EXPECT_LT(shortDecay, 1e-3);  // e^(−2·0.2/0.05): nothing left after 0.2 s
    EXPECT_GT(longDecay, 0.05);   // about e^(−2·0.2/0.2)²
}

// The releases ring, and the longest follows the longest hold: the player plays R0 after a long
// hold, R2 after a medium one and R1 after a short note.
TEST(DemoOrgan, TheLongestHoldGetsTheLongestRingingRelease) {
    fixtures::TempFolder tmp;
    DemoOrganOptions options;  // the releases make-organ writes by default
    options.ranks = 1;
    options.perspectives = 1;
    options.noteStep = 61;
    options.mainSeconds = 0.05;
    options.noises = false;
    writeDemoOrgan(tmp.path(), options);
    std::map<std::string, std::size_t> frames;
    for (const char* layer : {"R0", "R1", "R2"}) {
        const std::string data =
            chunks(fixtures::readWholeFile(tmp / "Principal8/Close" / layer / "036.wav"))["data"];
        frames[layer] = data.size() / 6;
        // Still sounding halfway through: no more than 23 dB down on the first tenth.
        double head = 0, middle = 0;
        const std::size_t tenth = frames[layer] / 10;
        for (std::size_t i = 0; i < 2 * tenth; ++i) {
            head += std::pow(sample24(data, i), 2);
            middle += std::pow(sample24(data, i + frames[layer]), 2);
        }
        EXPECT_GT(middle / head, 0.005) << layer;
    }
    EXPECT_EQ(frames["R0"], 48000u);
    EXPECT_EQ(frames["R2"], 36000u);
    EXPECT_EQ(frames["R1"], 24000u);
}

// demo.mid's three tracks play on channels 1, 2 and 3 (chords, melody, bass: midimap=1:2,2:3,3:1
// puts them on the Great, the Swell and the Pedal), each within its manual's keys; its stop script
// draws every stop.
TEST(DemoPiece, EachTrackPlaysOnItsOwnChannelWithinItsManualAndTheScriptDrawsEveryStop) {
    const std::vector<std::uint8_t> smf = demoPieceSmf();
    const midifile::MidiSequence piece = midifile::parseStandardMidiFile(smf, "demo.mid", 48000, 1.0, 0.0, 0.0);
    const DemoOrganPlan plan = makeDemoOrganPlan(DemoOrganOptions{});
    const int manualOfChannel[] = {2, 3, 1};
    std::map<std::uint16_t, std::set<int>> channelsOfTrack;
    std::map<std::pair<int, int>, int> held;
    for (const midifile::MidiNoteEvent& e : piece.events) {
        ASSERT_LT(e.channel, 3u);
        channelsOfTrack[e.track].insert(e.channel);
        const DemoManual& manual = plan.manuals[static_cast<std::size_t>(manualOfChannel[e.channel] - 1)];
        EXPECT_GE(e.note, manual.lowKey) << manual.name;
        EXPECT_LE(e.note, manual.highKey) << manual.name;
        int& count = held[{e.channel, e.note}];
        count += e.on != 0 ? 1 : -1;
        EXPECT_LE(count, 1) << "key " << int(e.note) << " twice at frame " << e.frame;
    }
    ASSERT_EQ(channelsOfTrack.size(), 3u);
    std::set<int> channels;
    for (const auto& [track, set] : channelsOfTrack) {
        EXPECT_EQ(set.size(), 1u) << "track " << track;
        channels.insert(*set.begin());
    }
    EXPECT_EQ(channels, (std::set<int>{0, 1, 2}));
    EXPECT_NEAR(static_cast<double>(piece.lengthFrames) / 48000, 31.7, 0.05);

    const std::string script = demoStopScript(plan);
    for (int id = 101; id <= 107; ++id)
        EXPECT_NE(script.find("stop stop" + std::to_string(id) + " on @0ms\n"), std::string::npos) << id;
}
