// sntool render plays an organ as the player assembles it: the temperament, a1 and user voicing in
// the organ's settings reach every pipe, dampers cut released one-shot pipes short, and a tail whose
// other perspective has already ended can still be faded or stolen.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "player/settings/temperament.h"
#include "tests/support/common/rendered_audio.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/settings/organ_preferences.h"
#include "tests/support/demo/demo_organs.h"
#include "tests/tools/sntool_runner.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/wav_writer.h"

namespace sonnarius {
namespace {

using fixtures::sntoolSplit;

constexpr double kRate = 48000;

// A demo organ at 48 kHz with one perspective and every twelfth pipe, without noises, rendered
// with its own logic; the settings live in the folder's "settings" (APPDATA).
struct SettingsFolder {
    explicit SettingsFolder(int ranks, double mainSeconds = 0.3, int noteStep = 12) {
        demo::DemoOrganOptions options;
        options.ranks = ranks;
        options.perspectives = 1;
        options.sampleRate = 48000;
        options.noteStep = noteStep;
        options.mainSeconds = mainSeconds;
        options.noises = false;
        sonnarius::fixtures::writeDemoOrgan(tmp.path(), options);
    }
    std::filesystem::path settings() const { return tmp / "settings" / "Sonnarius"; }
    std::vector<float> render(const std::string& script, double seconds, std::vector<std::string> extra = {}) {
        fixtures::writeWholeFile(tmp / "script.txt", script);
        std::vector<std::string> args{"render",   "organ.json", "--sample-root", ".",     "--logic",   "logic.json",
                                      "--script", "script.txt", "--out",         "out.wav", "--seconds", std::to_string(seconds)};
        args.insert(args.end(), extra.begin(), extra.end());
        last = sntoolSplit(tmp, args);
        EXPECT_EQ(last.exitCode, 0) << last.err;
        return fixtures::leftChannelOfFloatWav(fixtures::readWholeFile(tmp / "out.wav"));
    }
    fixtures::TempFolder tmp;
    const fixtures::ScopedEnv appdata{"APPDATA", (tmp / "settings").c_str()};
    fixtures::SplitRun last;
};

double rms(const std::vector<float>& s, double fromSeconds, double toSeconds) {
    const auto from = static_cast<std::size_t>(fromSeconds * kRate), to = static_cast<std::size_t>(toSeconds * kRate);
    double sum = 0.0;
    for (std::size_t i = from; i < to && i < s.size(); ++i) sum += double(s[i]) * s[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

// The pitch of the tone sounding between the two times (seconds).
double pitchOf(const std::vector<float>& s, double nominalHz, double from, double to) {
    return fixtures::measureFrequency(s, kRate, nominalHz, static_cast<std::size_t>(from * kRate),
                                      static_cast<std::size_t>(to * kRate));
}

double hzOf(int note) { return 440.0 * std::exp2((note - 69) / 12.0); }

// The temperament stored in the organ's preference document moves each pipe by that temperament's
// cents for its key (against equal temperament, so that the recordings' own intonation cancels),
// and a chosen a1 of 415 Hz moves every pipe by the same interval. The render holds a C, then an F.
TEST(RenderOrganSettings, TheStoredTemperamentAndA1TuneEveryPipe) {
    SettingsFolder folder(1, 0.3, 1);
    const std::string script = "stop stop101 on @0ms\non 60 @0ms\noff 60 @1400ms\non 65 @1600ms\n";
    const settings::Temperament* werckmeister = settings::findTemperament("werckmeister-iii");
    ASSERT_NE(werckmeister, nullptr);
    struct Pitches {
        double c = 0, f = 0;
    };
    const auto play = [&](const settings::TuningSettings& tuning, double scale) {
        fixtures::storeOrganTuning(folder.settings(), folder.tmp / "organ.json", tuning);
        const std::vector<float> s = folder.render(script, 3.0);
        return Pitches{pitchOf(s, hzOf(60) * scale, 0.4, 1.4), pitchOf(s, hzOf(65) * scale, 2.0, 3.0)};
    };
    settings::TuningSettings tuning;
    tuning.temperament = "equal";
    tuning.a1Mode = "fixed440";
    const Pitches equal = play(tuning, 1.0);
    EXPECT_NE(folder.last.err.find("tuning applied: temperament=equal, a1 mode=fixed440"), std::string::npos)
        << folder.last.err;

    tuning.temperament = "werckmeister-iii";
    const Pitches tempered = play(tuning, 1.0);
    EXPECT_NEAR(fixtures::centsBetween(equal.c, tempered.c), werckmeister->cents[0], 0.1);
    EXPECT_NEAR(fixtures::centsBetween(equal.f, tempered.f), werckmeister->cents[5], 0.1);

    tuning.temperament = "equal";
    tuning.a1Mode = "manual";
    tuning.manualA1Hz = 415;
    const Pitches low = play(tuning, 415.0 / 440.0);
    EXPECT_NEAR(fixtures::centsBetween(equal.c, low.c), 1200 * std::log2(415.0 / 440.0), 0.1);
    EXPECT_NEAR(fixtures::centsBetween(equal.f, low.f), 1200 * std::log2(415.0 / 440.0), 0.1);
}

// A user voicing of +3 dB on the Principal raises the Principal alone: the Octave, played in the
// same render, keeps its level.
TEST(RenderOrganSettings, AUserVoicingOfOneRankRaisesThatRankAlone) {
    SettingsFolder folder(2);
    const std::string script =
        "stop stop101 on @0ms\non 60 @0ms\noff 60 @700ms\nstop stop101 off @750ms\n"
        "stop stop102 on @1000ms\non 60 @1000ms\n";
    const std::vector<float> plain = folder.render(script, 1.8);
    fixtures::storeRankVoicing(folder.settings(), folder.tmp / "organ.json", 101, 3.0);
    const std::vector<float> voiced = folder.render(script, 1.8);
    const double principal = 20 * std::log10(rms(voiced, 0.3, 0.6) / rms(plain, 0.3, 0.6));
    const double octave = 20 * std::log10(rms(voiced, 1.3, 1.7) / rms(plain, 1.3, 1.7));
    EXPECT_NEAR(principal, 3.0, 0.05);
    EXPECT_NEAR(octave, 0.0, 0.05);
}

// The perspective mixer stored for the organ sets its perspective's level: −6 dB on the only
// perspective lowers the whole render by 6 dB.
TEST(RenderOrganSettings, TheStoredMixerSetsThePerspectivesLevel) {
    SettingsFolder folder(1);
    const std::string script = "stop stop101 on @0ms\non 60 @0ms\n";
    const std::vector<float> plain = folder.render(script, 0.8);
    fixtures::storePerspectiveMixer(folder.settings(), folder.tmp / "organ.json", "close", -6, 0);
    const std::vector<float> mixed = folder.render(script, 0.8);
    EXPECT_NEAR(20 * std::log10(rms(mixed, 0.3, 0.8) / rms(plain, 0.3, 0.8)), -6.0, 0.05);
}

// A rank recorded as main layers only plays each recording once; with a damper its released pipes
// die away at the damper's decay (40 ms: below -80 dB within about 370 ms), while the damper's
// property is on. The same damper switched off by its property lets the recording play on.
TEST(RenderOrganSettings, ADampedOneShotRankFallsSilentAfterItsRelease) {
    SettingsFolder folder(1, 2.0);
    const auto withDamper = [&](const std::string& enablePath) {
        std::string organ = fixtures::readWholeFile(folder.tmp / "organ.json");
        // Main layers only, and a damper of 40 ms.
        for (const char* layer : {"R0", "R1", "R2"}) {
            for (std::size_t at; (at = organ.find(std::string(", \"") + layer + "\": {\"files\"")) != std::string::npos;)
                organ.erase(at, organ.find("}}", at) + 2 - at);
        }
        const std::string rank = "\"id\": 101, ";
        const std::size_t at = organ.find(rank);
        EXPECT_NE(at, std::string::npos);
        organ.insert(at + rank.size(), "\"damper\": {\"decayMs\": 40, \"enablePath\": \"" + enablePath + "\"}, ");
        fixtures::writeWholeFile(folder.tmp / "organ.json", organ);
    };
    const std::string original = fixtures::readWholeFile(folder.tmp / "organ.json");
    withDamper("stop_stop101.selected");
    const std::string script = "stop stop101 on @0ms\non 60 @100ms\noff 60 @500ms\n";
    const std::vector<float> damped = folder.render(script, 1.5);
    ASSERT_GT(rms(damped, 0.3, 0.5), 1e-3) << "the pipe sounds while held";
    const double early = rms(damped, 0.505, 0.525), later = rms(damped, 0.545, 0.565);
    EXPECT_NEAR(20 * std::log10(later / early), -20 * std::log10(std::exp(1.0)), 1.0) << "one decay per 40 ms";
    EXPECT_EQ(rms(damped, 0.95, 1.5), 0.0) << "silent well within 0.45 s of the release";

    fixtures::writeWholeFile(folder.tmp / "organ.json", original);
    withDamper("manual_1_key_36.down");  // a key that is not held: the damper is off
    const std::vector<float> undamped = folder.render(script, 1.5);
    EXPECT_GT(rms(undamped, 0.95, 1.5), 0.2 * rms(undamped, 0.3, 0.5)) << "the recording plays on";
}

// A two-perspective pipe whose second perspective's release is only a few frames long: after the
// key up that perspective's player has ended while the first still rings. Such a tail is a tail:
// a note that needs its voices (poly=3, two perspectives each) steals it instead of being refused.
TEST(RenderOrganSettings, ATailWhoseOtherPerspectiveEndedIsStolenForANewNote) {
    fixtures::TempFolder tmp;
    demo::DemoOrganOptions options;
    options.ranks = 1;
    options.perspectives = 2;
    options.sampleRate = 48000;
    options.noteStep = 12;
    options.releaseSeconds = 1.0;
    options.releaseDecaySeconds = 1.0;
    options.noises = false;
    sonnarius::fixtures::writeDemoOrgan(tmp.path(), options);
    demo::WavRecording tiny;
    tiny.samples.assign(2 * 32, 0.0f);
    for (const char* layer : {"R0", "R1", "R2"})
        fixtures::writeWholeFile(tmp / "Principal8" / "Rear" / layer / "060.wav", demo::encodeWav24(tiny));
    fixtures::writeWholeFile(tmp / "script.txt", "stop stop101 on @0ms\non 60 @0ms\noff 60 @300ms\non 72 @700ms\n");
    // Without a logic document no pool-only guard holds: the classic limit decides.
    const auto run = sntoolSplit(tmp, {"render", "organ.json", "--sample-root", ".", "--script", "script.txt", "--out",
                                       "out.wav", "--seconds", "1", "poly=3"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(", 1 stolen, 0 refused,"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace sonnarius
