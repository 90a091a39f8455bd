// SonnariusPerfHost plays the organ as its settings and its designer say: the temperament stored
// in the organ's preference document is heard in the recording, the piece of a driver run starts
// after the output's warm-up, a wind edit sent over the designer link moves the pitch, and a stored
// voicing profile it cannot read is named in the start log.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "player/audio/system_drivers.h"
#include "player/program/player_entry.h"
#include "player/settings/temperament.h"
#include "tests/support/audio/jack_dummy_server.h"
#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/line_client.h"
#include "tests/support/common/rendered_audio.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/organ/scoped_loaded_organ.h"
#include "tests/support/platform/scoped_platform_services.h"
#include "tests/support/settings/organ_preferences.h"
#include "tests/support/settings/scoped_player_settings.h"
#include "tools/demo/demo_organ.h"
#include "tools/writers/smf_writer.h"
#include "tests/support/polling/poll.h"
#include "tests/support/audio/jack_required.h"
#include "tests/support/demo/demo_organs.h"

using namespace sonnarius::program;
using sonnarius::fixtures::readWholeFile;

namespace {

constexpr double kRate = 48000;

struct SilentPrompter : Prompter {
    void error(std::string_view, std::string_view) override {}
    void warning(std::string_view, std::string_view) override {}
};

// A demo organ of one Great rank at 48 kHz without noises, and a MIDI file that holds one key.
class PlayerOrganSettings : public ::testing::Test {
protected:
    PlayerOrganSettings() : current_(work_.path()) {
        sonnarius::demo::DemoOrganOptions options;
        options.ranks = 1;
        options.perspectives = 1;
        options.sampleRate = 48000;
        options.mainSeconds = 0.3;
        options.noises = false;
        sonnarius::fixtures::writeDemoOrgan(organ_.path(), options);
        out_ = std::tmpfile();
        environment_.prompter = &prompter_;
        environment_.window = &window_;
        environment_.tables = &tables_;
        environment_.state = &state_;
        environment_.processors = 2;
        environment_.out = out_;
        environment_.progress = nullptr;
    }
    ~PlayerOrganSettings() override { std::fclose(out_); }

    // Key `note` (channel 1, the Great) down at `fromSeconds`, up at `toSeconds`.
    std::string pieceOf(int note, double fromSeconds, double toSeconds) const {
        sonnarius::writers::SmfTrack track;
        track.tempo(0, 500000);  // 960 ticks a second
        track.noteOn(static_cast<std::uint64_t>(fromSeconds * 960), 0, note);
        track.noteOff(static_cast<std::uint64_t>(toSeconds * 960), 0, note);
        const auto bytes = sonnarius::writers::writeSmf({track}, 480);
        const auto path = work_.path() / "piece.mid";
        sonnarius::fixtures::writeWholeFile(path, std::string(bytes.begin(), bytes.end()));
        return path.string();
    }
    std::vector<std::string> benchmark(const std::string& api, const std::string& piece,
                                       std::vector<std::string> options) const {
        const auto& root = organ_.path();
        std::vector<std::string> args = {"SonnariusPerfHost",
                                         root.string(),
                                         "-1",
                                         api,
                                         "0",
                                         "midionly",
                                         "1",
                                         "mainstream",
                                         "organjson=" + (root / "organ.json").string(),
                                         "logicjson=" + (root / "logic.json").string(),
                                         "midibench=" + piece,
                                         "speed=1",
                                         "refstops=100",
                                         "record=" + (work_.path() / "take.wav").string()};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }
    std::vector<float> recording() const {
        return sonnarius::fixtures::leftChannelOfFloatWav(readWholeFile(work_.path() / "take.wav"));
    }
    std::filesystem::path settings() const { return work_.path() / "settings" / "Sonnarius"; }

    sonnarius::fixtures::ScopedProcessServices services_;
    sonnarius::fixtures::ScopedLoadedOrgan loadedOrgan_;
    // As SonnariusPerfHost's owners have them; one process plays one run, so each run gets its own.
    std::optional<sonnarius::fixtures::ScopedPlayerSettings> playerSettings_{std::in_place};
    sonnarius::fixtures::TempFolder organ_;
    sonnarius::fixtures::TempFolder work_;
    sonnarius::fixtures::CurrentFolder current_;
    sonnarius::fixtures::ScopedEnv appdata_{"APPDATA", (work_.path() / "settings").c_str()};
    SilentPrompter prompter_;
    LogWindowSink window_{nullptr};
    RegisterTables tables_;
    RunState state_;
    std::FILE* out_ = nullptr;
    PlayerEnvironment environment_;
};

double pitchOf(const std::vector<float>& s, double nominalHz, double from, double to) {
    return sonnarius::fixtures::measureFrequency(s, kRate, nominalHz, static_cast<std::size_t>(from * kRate),
                                                 static_cast<std::size_t>(to * kRate));
}

// The temperament stored in the organ's preference document is the one the player plays: against
// equal temperament at the same a1, its C lies that temperament's cents for C higher.
TEST_F(PlayerOrganSettings, TheStoredTemperamentIsHeardInTheRecording) {
    const std::string piece = pieceOf(60, 0.05, 1.5);
    const auto playIn = [&](const char* temperament) {
        sonnarius::settings::TuningSettings tuning;
        tuning.temperament = temperament;
        tuning.a1Mode = "fixed440";
        sonnarius::fixtures::storeOrganTuning(settings(), organ_.path() / "organ.json", tuning);
        state_.runFlag.store(true);  // a run ends with it cleared
        playerSettings_.reset();
        playerSettings_.emplace();
        const std::string device = "audiodevice=file:FILE=" + (work_.path() / "out.raw").string() + ",FORMAT=raw";
        EXPECT_EQ(runPlayer(benchmark("wasapi", piece, {device, "wasapimode=exclusive"}), environment_), 0)
            << window_.lastStatus();
        return pitchOf(recording(), 261.63, 0.4, 1.4);
    };
    const double equal = playIn("equal");
    const double werckmeister = playIn("werckmeister-iii");
    EXPECT_NEAR(sonnarius::fixtures::centsBetween(equal, werckmeister),
                sonnarius::settings::findTemperament("werckmeister-iii")->cents[0], 0.1);
    const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
    EXPECT_NE(log.find("tuning applied: temperament=werckmeister-iii, a1 mode=fixed440"), std::string::npos) << log;
}

// A stored voicing profile the start cannot read is named in the start log with the reason, beside
// the run's own lines: a run without a window shows its refusal nowhere else that lasts.
TEST_F(PlayerOrganSettings, TheStartLogNamesAStoredVoicingProfileItCouldNotLoad) {
    const sonnarius::fixtures::CapturedDebugOutput debug;  // where a run without a window tells it
    sonnarius::fixtures::storeRankVoicing(settings(), organ_.path() / "organ.json", 101, 3.0);
    std::filesystem::path profile;
    for (const auto& entry : std::filesystem::directory_iterator(settings()))
        if (entry.path().string().ends_with(".voicing.json")) profile = entry.path();
    ASSERT_FALSE(profile.empty());
    sonnarius::fixtures::writeWholeFile(profile, "{\"format\":\"sonnarius-voicing-profile\",\"sampl");
    const std::string device = "audiodevice=file:FILE=" + (work_.path() / "out.raw").string() + ",FORMAT=raw";
    ASSERT_EQ(runPlayer(benchmark("wasapi", pieceOf(60, 0.05, 0.3), {device, "wasapimode=exclusive"}), environment_),
              0)
        << window_.lastStatus();
    const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
    const std::size_t refused = log.find("voicing profile not loaded, the voicing stays as it was: " +
                                         profile.string() + ": Unterminated string at JSON offset ");
    ASSERT_NE(refused, std::string::npos) << log;
    EXPECT_LT(log.find("mode=midionly"), refused) << "the run's own log, begun before it\n" << log;
}

// On the driver output a benchmark starts after the output's warm-up (500 ms by default): the
// recording begins with the piece, whose key sounds at its own time, and holds the piece whole.
TEST_F(PlayerOrganSettings, TheDriverOutputsWarmUpComesBeforeThePiece) {
    sonnarius::audio::SystemDriverEnumeration enumeration;
    bool hasNull = false;
    for (const auto& d : enumeration.enumerate()) hasNull = hasNull || d.keyName == "ALSA:null";
    if (!hasNull) GTEST_SKIP() << "ALSA lists no null PCM here";
    const int exitCode = runPlayer(benchmark("asio", pieceOf(60, 0.1, 0.4), {"asiodriver=ALSA:null"}), environment_);
    std::rewind(out_);
    std::string summary(4096, '\0');
    summary.resize(std::fread(summary.data(), 1, summary.size(), out_));
    // ALSA's null device takes blocks as fast as they come; a recorder that fell behind on a busy
    // machine says where its take is silence, and fails the run as an incomplete output: the key's
    // first sound below may lie in such a gap.
    if (summary.find("the recorder could not keep up") != std::string::npos) {
        EXPECT_EQ(exitCode, 1);
        GTEST_SKIP() << "the recorder fell behind: " << summary;
    }
    ASSERT_EQ(exitCode, 0) << window_.lastStatus();
    ASSERT_NE(summary.find(" 0 dropped)"), std::string::npos) << summary;
    const std::vector<float> recorded = recording();
    std::size_t first = 0;
    while (first < recorded.size() && recorded[first] == 0.0f) ++first;
    EXPECT_GE(first, static_cast<std::size_t>(0.1 * kRate));
    EXPECT_LT(first, static_cast<std::size_t>(0.1 * kRate) + 16) << "the key at 100 ms";
    EXPECT_EQ(recorded.size(), static_cast<std::size_t>(5.4 * kRate));
}

// A reservoir edit over the designer link, in a playing run with liveport=: a far smaller supply
// than the held chord draws lets the pressure fall, and with the wind's effect on (windpercent=100)
// the sounding pipes go flat.
TEST_F(PlayerOrganSettings, AWindEditOverTheDesignerLinkMovesTheRenderedPitch) {
    sonnarius::audio::testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    const std::uint16_t port = sonnarius::fixtures::freeLoopbackPort();
    const auto args = benchmark("asio", pieceOf(48, 0.05, 20.0),
                                {"asiodriver=JACK", "asiowarmup=0", "windpercent=100",
                                 "liveport=" + std::to_string(port)});
    int exitCode = -1;
    std::thread player([&] { exitCode = runPlayer(args, environment_); });
    // The recording grows in real time (under its temporary name until the run ends); the edit
    // goes out once a second has been played. The recorder's writer may lag the output by up to
    // its ring (512 blocks of 256 frames, 2.7 s), so the file's size bounds where the edit landed
    // only from below: the run goes on until the file holds 4.5 s more than it held at the edit,
    // and the pitch after it is taken from the recording's last half second, at least 1.3 s after
    // the edit however far the writer lagged.
    const auto take = work_.path() / "take.wav";
    constexpr std::uintmax_t kSecondBytes = 8 * 48000;
    const auto size = [&] { return sonnarius::fixtures::growingSize(take); };
    const auto grownPast = [&](std::uintmax_t bytes) { return sonnarius::fixtures::pollUntil([&] { return size() > bytes; }); };
    bool sent = false;
    if (grownPast(44 + kSecondBytes)) {
        sonnarius::fixtures::LineClient link;
        std::string hello, reply;
        if (link.connect(port) && link.send("WHELLO\n") && link.readLine(hello) && hello.rfind("WIND1 ", 0) == 0)
            sent = link.send("WRES " + hello.substr(6) + " 0.2 0 1\n") && link.readLine(reply) && reply == "OK";
        EXPECT_TRUE(sent) << hello << " / " << reply;
        EXPECT_TRUE(grownPast(size() + kSecondBytes * 9 / 2));
    }
    // Stopped before the piece's end: the benchmark measured no whole piece, and fails (exit 1).
    state_.runFlag.store(false);
    player.join();
    ASSERT_EQ(exitCode, 1) << window_.lastStatus();
    ASSERT_TRUE(sent);
    const std::vector<float> recorded = recording();
    ASSERT_GT(recorded.size(), static_cast<std::size_t>(5.5 * kRate));
    const double end = static_cast<double>(recorded.size()) / kRate;
    const double before = pitchOf(recorded, 130.81, 0.3, 0.9);
    const double after = pitchOf(recorded, 130.81 * 0.98, end - 0.5, end);
    EXPECT_LT(sonnarius::fixtures::centsBetween(before, after), -10.0) << before << " " << after;
}

}  // namespace
