// The player playing: SonnariusPerfHost's entry with an output, on a small generated organ, with
// ALSA's file and null devices in place of a sound card.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/json_escape.h"
#include "common/json_parser.h"
#include "platform/jack_client.h"
#include "platform/termination_signals.h"
#include "player/audio/system_drivers.h"
#include "player/base/start_log.h"
#include "player/organ/organ_identity.h"
#include "player/program/player_entry.h"
#include "player/program/player_run.h"
#include "player/program/wav_recorder.h"
#include "player/samples/sample_key.h"
#include "player/settings/preference_store.h"
#include "tests/support/audio/hanging_jack.h"
#include "tests/support/audio/jack_dummy_server.h"
#include "tests/support/audio/jack_required.h"
#include "tests/support/audio/keyboard_process.h"
#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/build_tree.h"
#include "tests/support/common/note_piece.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/stalled_output.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/loading/scoped_sample_loading.h"
#include "tests/support/organ/scoped_loaded_organ.h"
#include "tests/support/platform/scoped_platform_services.h"
#include "tests/support/polling/child_process.h"
#include "tests/support/polling/pipe_reading.h"
#include "tests/support/demo/demo_organs.h"
#include "tests/support/settings/scoped_player_settings.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/demo_piece.h"
#include "tools/writers/sample_pack.h"
#include "tools/writers/smf_writer.h"
#include "tools/writers/wax_writer.h"

extern char** environ;

using namespace sonnarius::program;
using sonnarius::fixtures::readWholeFile;

namespace {

struct QuietPrompter : Prompter {
    std::vector<std::string> errors;
    void error(std::string_view caption, std::string_view text) override {
        errors.push_back(std::string(caption) + ": " + std::string(text));
    }
    void warning(std::string_view, std::string_view) override {}
};

// How many of the recorded blocks (256 stereo frames) the played stream lacks, in order. A device
// that underran on a busy machine (ALSA's file plugin behind a timed null device) has periods of
// its own between the blocks it was given: those are stepped over, a frame at a time, up to two
// seconds ahead; every recorded block must then come whole, each sample within `tolerance`.
std::size_t missingBlocks(const std::vector<double>& played, const std::vector<double>& recorded, double tolerance) {
    constexpr std::size_t kBlock = 512;
    constexpr std::size_t kReach = 2 * 2 * 48000;
    std::size_t missing = 0;
    std::size_t at = 0;
    for (std::size_t first = 0; first < recorded.size(); first += kBlock) {
        const std::size_t length = std::min(kBlock, recorded.size() - first);
        auto matchesAt = [&](std::size_t j) {
            if (j + length > played.size()) return false;
            for (std::size_t k = 0; k < length; ++k)
                if (std::fabs(played[j + k] - recorded[first + k]) > tolerance) return false;
            return true;
        };
        std::size_t j = at;
        while (j <= at + kReach && !matchesAt(j)) j += 2;
        if (j > at + kReach) {
            ++missing;
            at += length;
        } else {
            at = j + length;
        }
    }
    return missing;
}

std::vector<float> floatsAfter(const std::string& bytes, std::size_t offset) {
    std::vector<float> v(offset < bytes.size() ? (bytes.size() - offset) / 4 : 0);
    if (!v.empty()) std::memcpy(v.data(), bytes.data() + offset, v.size() * 4);
    return v;
}

// A demo organ of two Great ranks at 48 kHz with short recordings, and the demo piece.
class PlayerRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { writeOrgan(true); }
    static void writeOrgan(bool noises) {
        organFolder_ = new sonnarius::fixtures::TempFolder;
        sonnarius::demo::DemoOrganOptions options;
        options.noises = noises;
        options.ranks = 2;
        options.sampleRate = 48000;
        options.mainSeconds = 0.12;
        options.releaseSeconds = 0.05;
        options.releaseDecaySeconds = 0;  // short and dry
        sonnarius::fixtures::writeDemoOrgan(organFolder_->path(), options);
        organId_ = sonnarius::demo::demoOrganId(options);
        const auto piece = sonnarius::demo::demoPieceSmf();
        sonnarius::fixtures::writeWholeFile(organFolder_->path() / "demo.mid", std::string(piece.begin(), piece.end()));
    }
    static void TearDownTestSuite() {
        delete organFolder_;
        organFolder_ = nullptr;
    }

    PlayerRun() : current_(work_.path()) {
        out_ = std::tmpfile();
        environment_.prompter = &prompter_;
        environment_.window = &window_;
        environment_.tables = &tables_;
        environment_.state = &state_;
        environment_.processors = 2;
        environment_.out = out_;
        environment_.progress = nullptr;
    }
    ~PlayerRun() override { std::fclose(out_); }

    static std::vector<std::string> line(const std::string& api, const std::string& mode,
                                         std::vector<std::string> options) {
        const auto& root = organFolder_->path();
        std::vector<std::string> args = {"SonnariusPerfHost",
                                         root.string(),
                                         "-1",
                                         api,
                                         "0",
                                         mode,
                                         "1",
                                         "mainstream",
                                         "organjson=" + (root / "organ.json").string(),
                                         "logicjson=" + (root / "logic.json").string(),
                                         "mididsp=normal",
                                         "refstops=100"};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }
    // The benchmark run of the first 1.5 s of the demo piece (and the plan's 5 s after it).
    std::vector<std::string> benchmark(const std::string& api, std::vector<std::string> options) const {
        options.push_back("midibench=" + (organFolder_->path() / "demo.mid").string());
        options.push_back("midiend=1.5");
        options.push_back("speed=1");
        options.push_back("record=" + (work_.path() / "take.wav").string());
        return line(api, "midionly", options);
    }
    std::string filePcm() const {
        return "audiodevice=file:FILE=" + (work_.path() / "out.raw").string() + ",FORMAT=raw";
    }
    int run(const std::vector<std::string>& args) { return runPlayer(args, environment_); }
    std::string output() {
        std::rewind(out_);
        std::string text;
        for (int c; (c = std::fgetc(out_)) != EOF;) text += static_cast<char>(c);
        return text;
    }
    // The recording's samples, after checking that its header describes the file.
    std::vector<float> recording() const {
        const std::string wav = readWholeFile(work_.path() / "take.wav");
        EXPECT_GE(wav.size(), 44u);
        if (wav.size() < 44) return {};
        std::uint32_t riff = 0, data = 0;
        std::memcpy(&riff, wav.data() + 4, 4);
        std::memcpy(&data, wav.data() + 40, 4);
        EXPECT_EQ(riff, wav.size() - 8);
        EXPECT_EQ(data, wav.size() - 44);
        return floatsAfter(wav, 44);
    }

    static sonnarius::fixtures::TempFolder* organFolder_;
    static std::string organId_;  // the small demo organ's own id (not the default shape's)
    sonnarius::fixtures::ScopedProcessServices services_;
    sonnarius::fixtures::ScopedLoadedOrgan organ_;
    sonnarius::fixtures::TempFolder work_;
    sonnarius::fixtures::CurrentFolder current_;
    // The organ's preferences (the measured a1 the player stores) stay in the test's folder.
    sonnarius::fixtures::ScopedEnv settings_{"APPDATA", (work_.path() / "settings").c_str()};
    QuietPrompter prompter_;
    LogWindowSink window_{nullptr};
    RegisterTables tables_;
    RunState state_;
    std::FILE* out_ = nullptr;
    PlayerEnvironment environment_;
};
sonnarius::fixtures::TempFolder* PlayerRun::organFolder_ = nullptr;
std::string PlayerRun::organId_;

TEST_F(PlayerRun, TheBenchmarkPlaysTheFileThroughTheOutputAsItIsRecorded) {
    // The piece's progress goes to the progress stream (standard error), never to the result's.
    std::FILE* progress = std::tmpfile();
    environment_.progress = progress;
    ASSERT_EQ(run(benchmark("wasapi", {filePcm(), "wasapimode=exclusive", "workers=2"})), 0) << window_.lastStatus();
    const std::string summary = output();
    EXPECT_NE(summary.find("output: api=wasapi-exclusive;"), std::string::npos) << summary;
    // The piece was cut at midiend=1.5 (it used to say "the MIDI file's end").
    EXPECT_NE(summary.find("played seconds: 6.5 (the end set by midiend=1.5)\n"), std::string::npos) << summary;
    // A line every 5 s of the piece's 6.5 s (1.5 s of music and the plan's 5 s after it).
    std::rewind(progress);
    std::string progressLines;
    for (int ch; (ch = std::fgetc(progress)) != EOF;) progressLines += static_cast<char>(ch);
    std::fclose(progress);
    EXPECT_NE(progressLines.find("piece: 5.0 s of 6.5 s played\n"), std::string::npos) << progressLines;
    EXPECT_EQ(summary.find("piece: "), std::string::npos) << summary;
    EXPECT_EQ(summary.find("stereo voices peak: 0\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("failed blocks: 0\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("page stream during the piece (R0/R1/R2): release misses "), std::string::npos) << summary;

    const std::vector<float> recorded = recording();
    // The file's first 1.5 s and the 5 s after them, exactly.
    EXPECT_EQ(recorded.size(), 2u * 48000 * 13 / 2);
    float peak = 0;
    for (float x : recorded) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.01f);  // the organ sounded
    // Nothing went past full scale: the summary's peak is the recording's loudest sample.
    char peakText[32];
    std::snprintf(peakText, sizeof peakText, "%.3f", static_cast<double>(peak));
    EXPECT_NE(summary.find(std::string("\nclipping: 0 clipped samples, peak ") + peakText + " ("), std::string::npos)
        << summary;

    // The output wrote its buffer of silence, then every block as the recorder got it.
    const std::string log = readWholeFile(work_.path() / "PerfAudioOut.log");
    const auto at = log.find("buffer=");
    ASSERT_NE(at, std::string::npos) << log;
    const std::size_t buffer = std::stoull(log.substr(at + 7));
    const std::vector<float> played = floatsAfter(readWholeFile(work_.path() / "out.raw"), buffer * 8);
    ASSERT_GE(played.size(), recorded.size());
    EXPECT_EQ(missingBlocks(std::vector<double>(played.begin(), played.end()),
                            std::vector<double>(recorded.begin(), recorded.end()), 0.0),
              0u);

    // The render workers took the output thread's class (the normal one: tests run unprivileged)
    // and the start log says which, once, however many rounds the supervision loop ran.
    const std::string start = readWholeFile(work_.path() / "SonnariusStart_v140.log");
    const auto said = start.find("| render workers: ");
    ASSERT_NE(said, std::string::npos) << start;
    EXPECT_EQ(start.find("| render workers: ", said + 1), std::string::npos) << start;

    // The timer's once-per-run lines: the first callback, then the piece's stage, each once.
    const auto first = start.find("| FIRST AUDIO CALLBACK entered\r\n");
    const auto stage = start.find("| MIDI BENCHMARK stage reached\r\n");
    ASSERT_NE(first, std::string::npos) << start;
    ASSERT_NE(stage, std::string::npos) << start;
    EXPECT_LT(first, stage) << start;
    EXPECT_EQ(start.find("| FIRST AUDIO CALLBACK", first + 1), std::string::npos) << start;
    EXPECT_EQ(start.find("| MIDI BENCHMARK stage", stage + 1), std::string::npos) << start;
    // The demo organ's one noise bus is named by no perspective, and it is mixed into the output
    // all the same (the blower sounds).
    EXPECT_NE(start.find("| Noise bus [0] noise: no perspective group (its name is not perspective/<id>/<group "
                         "word>); mixed into the output after the perspectives\r\n"),
              std::string::npos)
        << start;
    EXPECT_NE(start.find("| Noise buses: 1 mixed into the output after the perspectives (the perspective mixer does "
                         "not reach them); 0 name a perspective group\r\n"),
              std::string::npos)
        << start;
    EXPECT_EQ(start.find("UNMAPPED"), std::string::npos) << start;
    // The benchmark's tables in the current folder, named by the mode mididsp=normal chose: the
    // results table has the MIDI stage's row alone (midionly), whose blocks are those played.
    EXPECT_NE(start.find("benchmark tables written: ./SonnariusBenchmark_v155_normal.csv"), std::string::npos)
        << start;
    const std::string table = readWholeFile(work_.path() / "SonnariusBenchmark_v155_normal.csv");
    const std::size_t headerEnd = table.find('\n');
    ASSERT_NE(headerEnd, std::string::npos) << table;
    EXPECT_EQ(table.rfind("stage,blocks,average_dsp_percent,", 0), 0u);
    const std::string row = table.substr(headerEnd + 1);
    EXPECT_EQ(std::count(row.begin(), row.end(), '\n'), 1) << table;
    EXPECT_EQ(row.rfind("7,", 0), 0u) << row;
    const std::uint64_t blocks = std::stoull(row.substr(2));
    EXPECT_GE(blocks * 1024, recorded.size()) << row;  // blocks of at most 512 frames
    EXPECT_NE(row.find(",normal,"), std::string::npos) << row;
    for (const char* companion : {"_slowblocks.csv", "_cachetimeline.csv", "_dspkernels.csv", "_midi.txt"}) {
        const auto path = work_.path() / (std::string("SonnariusBenchmark_v155_normal") + companion);
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
    const std::string timeline = readWholeFile(work_.path() / "SonnariusBenchmark_v155_normal_cachetimeline.csv");
    EXPECT_NE(timeline.find("\n7,0,"), std::string::npos) << timeline.substr(0, 2000);
    const std::string midi = readWholeFile(work_.path() / "SonnariusBenchmark_v155_normal_midi.txt");
    EXPECT_EQ(midi.rfind("midi_dsp=normal\nmidi_file=" + (organFolder_->path() / "demo.mid").string() +
                             "\nspeed=1\nclip_start_seconds=0\nclip_end_seconds=1.5\n",
                         0),
              0u)
        << midi;
    // Voice profiling was off: no profile table.
    EXPECT_FALSE(std::filesystem::exists(work_.path() / "SonnariusBenchmark_v155_normal_voiceprofile.csv"));
}

// Every figure the player knows is in the benchmark's tables, none left at 0: the output's and
// the start's figures, each render worker's share of the stage, the slow blocks' notes and voices,
// and (voiceprofile=1) the voice profile's note starts and worker times.
TEST_F(PlayerRun, TheBenchmarkTablesCarryWhatThePlayerKnows) {
    ASSERT_EQ(run(benchmark("wasapi", {filePcm(), "wasapimode=exclusive", "workers=2", "voiceprofile=1"})), 0)
        << window_.lastStatus();
    // One table's columns by name: the values of its first row, or of every row.
    const auto columns = [this](const std::string& suffix) {
        std::istringstream in(readWholeFile(work_.path() / ("SonnariusBenchmark_v155_normal" + suffix)));
        std::vector<std::vector<std::string>> rows;
        for (std::string line; std::getline(in, line);) {
            rows.emplace_back();
            std::istringstream fields(line);
            for (std::string f; std::getline(fields, f, ',');) rows.back().push_back(f);
        }
        return rows;
    };
    const auto column = [](const std::vector<std::vector<std::string>>& rows, const std::string& name) {
        std::vector<std::string> values;
        if (rows.empty()) return values;
        const auto at = static_cast<std::size_t>(std::find(rows[0].begin(), rows[0].end(), name) - rows[0].begin());
        EXPECT_LT(at, rows[0].size()) << name;
        for (std::size_t r = 1; r < rows.size(); ++r) values.push_back(at < rows[r].size() ? rows[r][at] : "");
        return values;
    };
    const auto sum = [&column](const std::vector<std::vector<std::string>>& rows, const std::string& name) {
        double total = 0.0;
        for (const std::string& v : column(rows, name)) total += std::stod(v);
        return total;
    };
    const auto table = columns(".csv");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(column(table, "asio_requested_frames"), (std::vector<std::string>{"256"}));
    EXPECT_GT(sum(table, "asio_buffer_frames"), 0.0);
    EXPECT_EQ(column(table, "loaded_registers"), (std::vector<std::string>{"2"}));
    EXPECT_NE(column(table, "startup_cache_status"), (std::vector<std::string>{"unknown"}));
    EXPECT_GT(sum(table, "startup_load_ms"), 0.0);
    // Two workers ran (the environment gives two processors). Whether the second takes a share of a
    // block is the scheduler's call where the process has one processor: its column is there, and
    // no third worker's time is counted.
    EXPECT_EQ(column(table, "workers"), (std::vector<std::string>{"2"}));
    EXPECT_GT(sum(table, "worker0_run_ms"), 0.0);
    EXPECT_EQ(column(table, "worker1_run_ms").size(), 1u);
    EXPECT_EQ(sum(table, "worker2_run_ms"), 0.0);
    EXPECT_GT(sum(table, "worker_run_imbalance"), 0.0);
    const auto slow = columns("_slowblocks.csv");
    EXPECT_GT(sum(slow, "note_on"), 0.0);
    EXPECT_GT(sum(slow, "voice_starts"), 0.0);
    const auto profile = columns("_voiceprofile.csv");
    ASSERT_EQ(profile.size(), 3u);  // the MIDI stage's row for each of the two workers
    for (const char* name : {"created_slots", "created_perspectives", "main_noteon_ms", "placement_construct_ms",
                             "all_segment_worker_run_ms", "all_segments"})
        EXPECT_GT(sum(profile, name), 0.0) << name;
}

TEST_F(PlayerRun, TheCrescendoAndCombinationsComeWithTheirStoredProfilesAndAreStoredAgain) {
    const sonnarius::fixtures::ScopedPlayerSettings playerSettings;  // the organ's preferences, as the entry has them
    // The demo organ's crescendo (stops 101, 102, then the swell-to-great coupler) with the first
    // stop moved to the last stage, and its combinations with the free one drawing stop 102.
    const auto settingsFolder = work_.path() / "settings" / "Sonnarius";
    std::filesystem::create_directories(settingsFolder);
    const std::string crescendo =
        R"({"format":"sonnarius-crescendo-profile","schemaVersion":1,"organId":")" + organId_ + R"(","steps":3,)"
        R"("thresholds":{"stop_stop101.crescendo_active":3,"stop_stop102.crescendo_active":2,)"
        R"("coupler_swell_to_great.crescendo_active":3,"coupler_great_to_pedal.crescendo_active":0,)"
        R"("coupler_swell_to_pedal.crescendo_active":0,"coupler_swell_octave.crescendo_active":0}})";
    std::string combinations =
        R"({"format":"sonnarius-romantic-combinations","schemaVersion":1,"organId":")" + organId_ + R"(","programs":{)";
    const char* const switches[] = {"stop_stop101", "stop_stop102", "coupler_swell_to_great", "coupler_great_to_pedal",
                                    "coupler_swell_to_pedal", "coupler_swell_octave"};
    bool first = true;
    for (const char* combination : {"free1", "piano", "tutti"}) {
        for (const char* sw : switches) {
            const std::string name(sw);
            const bool on = (std::string(combination) == "free1" && name == "stop_stop102") ||
                            (std::string(combination) == "piano" && name == "stop_stop101") ||
                            (std::string(combination) == "tutti" && name.rfind("stop_", 0) == 0);
            combinations += std::string(first ? "" : ",") + "\"romantic_program_" + combination + "_" + sw +
                            ".active\":" + (on ? "true" : "false");
            first = false;
        }
    }
    combinations += "}}";
    {
        sonnarius::settings::PreferenceStore preferences;
        preferences.setOrgan(settingsFolder, organId_);
        ASSERT_TRUE(preferences.set("crescendo", crescendo));
        ASSERT_TRUE(preferences.set("combinations", combinations));
    }
    ASSERT_EQ(run(benchmark("wasapi", {filePcm(), "wasapimode=exclusive"})), 0) << window_.lastStatus();
    const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
    EXPECT_NE(log.find("Crescendo loaded: 3 steps"), std::string::npos) << log;
    EXPECT_NE(log.find("Historical combinations loaded: 3 buttons / 6 switches"), std::string::npos) << log;
    EXPECT_EQ(log.find("WARNING: stored crescendo profile ignored"), std::string::npos) << log;
    sonnarius::settings::PreferenceStore preferences;
    preferences.setOrgan(settingsFolder, organId_);
    EXPECT_EQ(preferences.get("crescendo"), crescendo);
    EXPECT_EQ(preferences.get("combinations"), combinations);
}

// The organ's setter file and the aids' stored profiles are read and checked by the start before
// any sample loads, and the aids load what was taken then: a damaged one is warned of with its file
// and line before the first rank loads (it was warned of once every rank had loaded) and the run
// plays on without it; a stored one is kept aside as before.
TEST_F(PlayerRun, TheAidsProfilesAreCheckedBeforeAnySampleLoads) {
    const sonnarius::fixtures::CapturedDebugOutput terminal;         // what the person is told at once
    const sonnarius::fixtures::ScopedPlayerSettings playerSettings;  // the organ's preferences, as the entry has them
    const auto settingsFolder = work_.path() / "settings" / "Sonnarius";
    std::filesystem::create_directories(settingsFolder);
    const auto setterFile = settingsFolder / ("setter-" + organId_ + ".snsetter.json");
    const std::string setterText =
        "{\"format\": \"sonnarius-setter-markers\",\n\"x\": \"a" + std::string(1, '\0') + "b\"}\n";
    sonnarius::fixtures::writeWholeFile(setterFile, setterText);
    const std::string crescendo = "{\"oops\": ";
    {
        sonnarius::settings::PreferenceStore preferences;
        preferences.setOrgan(settingsFolder, organId_);
        ASSERT_TRUE(preferences.set("crescendo", crescendo));
    }
    ASSERT_EQ(run(benchmark("wasapi", {filePcm(), "wasapimode=exclusive"})), 0) << window_.lastStatus();
    const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
    const std::size_t loading = log.find("BEGIN startup cache");
    ASSERT_NE(loading, std::string::npos) << log;
    const std::size_t setter = log.find("WARNING: setter file " + setterFile.string() +
                                        " ignored: holds a NUL byte on line 2 (\"\\\"x\\\": \\\"a\\u0000b\\\"}\")");
    const std::size_t stored = log.find("WARNING: stored crescendo profile ignored: ");
    EXPECT_LT(setter, loading) << log;
    EXPECT_LT(stored, loading) << log;
    EXPECT_NE(
        terminal.text().find("WARNING: setter file " + setterFile.string() + " ignored: holds a NUL byte on line 2"),
        std::string::npos)
        << terminal.text();
    EXPECT_NE(terminal.text().find("WARNING: stored crescendo profile ignored: "), std::string::npos)
        << terminal.text();
    // Each is said once: the aids' load takes what the start read and reads neither again.
    EXPECT_EQ(log.find("WARNING: setter file", setter + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("WARNING: stored crescendo", stored + 1), std::string::npos) << log;
    EXPECT_GT(
        log.find("Setter profile: none (the setter file " + setterFile.string() + " was ignored, nothing stored in "),
        loading)
        << log;
    EXPECT_GT(log.find("Crescendo loaded: 3 steps"), loading) << log;
    // The stored profile is kept aside, no longer stored; the setter file, another tool's, stays.
    sonnarius::settings::PreferenceStore preferences;
    preferences.setOrgan(settingsFolder, organId_);
    EXPECT_EQ(preferences.get("crescendo"), "");
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(settingsFolder))
        kept = kept || (entry.path().extension() == ".bad" && readWholeFile(entry.path()) == crescendo);
    EXPECT_TRUE(kept);
    EXPECT_EQ(readWholeFile(setterFile), setterText);
}

TEST_F(PlayerRun, TheInlineOutputPlaysTheRecordingInSixteenBits) {
    ASSERT_EQ(run(benchmark("waveout", {filePcm()})), 0) << window_.lastStatus();
    const std::vector<float> recorded = recording();
    const std::string raw = readWholeFile(work_.path() / "out.raw");
    ASSERT_GE(raw.size() / 2, recorded.size());
    std::vector<double> played(raw.size() / 2), expected(recorded.size());
    for (std::size_t i = 0; i < played.size(); ++i) {
        std::int16_t sample = 0;
        std::memcpy(&sample, raw.data() + 2 * i, 2);
        played[i] = sample;
    }
    for (std::size_t i = 0; i < recorded.size(); ++i)
        expected[i] = std::round(32767.0 * std::clamp(static_cast<double>(recorded[i]), -1.0, 1.0));
    EXPECT_EQ(missingBlocks(played, expected, 1.0), 0u);  // within rounding
}

TEST_F(PlayerRun, TheDriverOutputWritesEffectiveTextInAReferenceRun) {
    sonnarius::audio::SystemDriverEnumeration enumeration;
    bool hasNull = false;
    for (const auto& d : enumeration.enumerate()) hasNull = hasNull || d.keyName == "ALSA:null";
    if (!hasNull) GTEST_SKIP() << "ALSA lists no null PCM here";
    sonnarius::fixtures::ScopedEnv root("SONNARIUS_REFERENCE_ROOT", work_.path().c_str());
    std::filesystem::create_directories(work_.path() / "results");
    ASSERT_EQ(run(benchmark("asio", {"asiodriver=ALSA:null", "asiowarmup=0"})), 0) << window_.lastStatus();
    const std::string effective = readWholeFile(work_.path() / "results" / "effective.txt");
    EXPECT_EQ(effective.rfind("version=Sonnarius v1.55 Vivatrax1; instrumented Beta 1 66ef8f6\nrender_workers=1\n", 0),
              0u)
        << effective;
    EXPECT_NE(effective.find("\nsample_rate=48000\nasio_frames=256\ndevice=ALSA:null / 48000 Hz / 256 frames\n"),
              std::string::npos)
        << effective;
    EXPECT_NE(effective.find("\ndsp_mode=0\nfull_dsp=1\nstops=2\n"), std::string::npos) << effective;
    // A reference run without a series plan traces every callback.
    std::vector<std::filesystem::path> traces;
    for (const auto& e : std::filesystem::directory_iterator(work_.path() / "results"))
        if (e.path().filename().string().rfind("streaming-", 0) == 0) traces.push_back(e.path());
    ASSERT_EQ(traces.size(), 1u);
    const std::string trace = readWholeFile(traces[0]);
    EXPECT_EQ(trace.rfind("qpc_frequency,1000000000\nentry_ticks,elapsed_ticks,sequence,", 0), 0u) << trace.substr(0, 200);
    EXPECT_NE(trace.find(",random\n"), std::string::npos);  // at least one callback's row
    EXPECT_NE(readWholeFile(work_.path() / "SonnariusStart_v140.log").find("reference run: random load"),
              std::string::npos);
    // ALSA's null device takes blocks faster than real time from a driver thread that may run at
    // real-time priority, so the recorder may drop some; none may go missing unaccounted.
    const std::string summary = output();
    EXPECT_NE(summary.find("(the end set by midiend=1.5)"), std::string::npos) << summary;
    const auto at = summary.find("recording: ");
    ASSERT_NE(at, std::string::npos) << summary;
    const auto open = summary.find(" (", at);
    const std::uint64_t frames = std::stoull(summary.substr(open + 2));
    const std::uint64_t dropped = std::stoull(summary.substr(summary.find("frames, ", open) + 8));
    EXPECT_EQ(frames + dropped, 48000u * 13 / 2) << summary;
    EXPECT_EQ(recording().size(), 2 * frames);
}

// A reference run's acoustic calibration, its listener's answers scripted: each answer is taken,
// the test's state and the last answer show in the trace's rows, the key load plays while the test
// runs, and the start log says every change. The run ends once the test is aborted.
TEST_F(PlayerRun, TheCalibrationOfAReferenceRunFollowsScriptedAnswers) {
    sonnarius::audio::testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    sonnarius::fixtures::ScopedEnv root("SONNARIUS_REFERENCE_ROOT", work_.path().c_str());
    const auto answers = work_.path() / "answers.txt";
    sonnarius::fixtures::writeWholeFile(answers, "# the listener\n0.1 start\n0.4 dropout\n0.6 clean\n0.8 abort\n");
    sonnarius::fixtures::ScopedEnv scripted("SONNARIUS_REFERENCE_ANSWERS", answers.c_str());
    const auto logFile = work_.path() / "SonnariusStart_v140.log";
    int exitCode = -1;
    std::thread player([&] { exitCode = run(line("asio", "play", {"asiodriver=JACK", "asiowarmup=0"})); });
    // The organ loads, then the answers are taken one block after another: on two loaded cores the
    // load alone may take minutes.
    const auto aborted = [&] {
        std::error_code ec;
        return std::filesystem::exists(logFile, ec) &&
               readWholeFile(logFile).find("acoustic calibration: Test abgebrochen") != std::string::npos;
    };
    sonnarius::fixtures::pollUntil(aborted, std::chrono::minutes(10));
    state_.runFlag.store(false);
    player.join();
    ASSERT_EQ(exitCode, 0) << window_.lastStatus();
    const std::string log = readWholeFile(logFile);
    for (const char* said : {"acoustic calibration: AKUSTISCHER PERFORMANCE-TEST BEREIT; stereo voices 0, target 500, run 1",
                             "acoustic calibration: scripted answer \"start\" posted",
                             "acoustic calibration: Belastungssteigerung; stereo voices ",
                             "acoustic calibration: scripted answer \"abort\" posted",
                             "acoustic calibration: Test abgebrochen; stereo voices "})
        EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << log;

    std::vector<std::filesystem::path> traces;
    for (const auto& e : std::filesystem::directory_iterator(work_.path() / "results"))
        if (e.path().filename().string().rfind("streaming-", 0) == 0) traces.push_back(e.path());
    ASSERT_EQ(traces.size(), 1u);
    // Columns: target 6, state 8, action 16, mark_target 17, note_ons 28.
    std::set<std::string> states, actions;
    std::uint64_t noteOns = 0;
    std::istringstream rows(readWholeFile(traces[0]));
    std::string row;
    std::getline(rows, row);
    std::getline(rows, row);
    while (std::getline(rows, row)) {
        std::vector<std::string> cells;
        std::istringstream split(row);
        for (std::string cell; std::getline(split, cell, ',');) cells.push_back(cell);
        ASSERT_EQ(cells.size(), 41u) << row;
        states.insert(cells[8]);
        actions.insert(cells[16] + "@" + cells[17]);
        noteOns = std::max<std::uint64_t>(noteOns, std::stoull(cells[28]));
    }
    // Ready, raising, lowering, holding, aborted.
    EXPECT_EQ(states, (std::set<std::string>{"0", "1", "2", "5", "7"}));
    // Each answer is marked with the target at its taking: start and dropout at 500, clean at the
    // lowered 400; the abort at the voices clean again held.
    for (const char* action : {"0@0", "1@500", "2@500", "3@400"})
        EXPECT_EQ(actions.count(action), 1u) << action << " in " << ::testing::PrintToString(actions);
    EXPECT_EQ(actions.size(), 5u) << ::testing::PrintToString(actions);
    EXPECT_GT(noteOns, 0u) << "the random load pressed keys while the test ran";
}

// The organ in its encrypted forms plays as its WAV files do: the WAX files and the container's
// coded entries hold the same recordings, so the benchmark's recording is the same, sample for
// sample. `encrypt` turns a copy of the organ's folder into that form and gives the extra options.
class EncryptedPlayerRun : public PlayerRun {
protected:
    static constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    std::vector<float> playedFrom(const std::filesystem::path& root, std::vector<std::string> extra) {
        std::vector<std::string> args = benchmark("wasapi", {"audiodevice=null", "wasapimode=exclusive"});
        args[1] = root.string();
        for (auto& a : args) {
            if (a.rfind("organjson=", 0) == 0) a = "organjson=" + (root / "organ.json").string();
            if (a.rfind("logicjson=", 0) == 0) a = "logicjson=" + (root / "logic.json").string();
        }
        args.insert(args.end(), extra.begin(), extra.end());
        state_.runFlag.store(true);
        EXPECT_EQ(run(args), 0) << window_.lastStatus() << "\n"
                                << (prompter_.errors.empty() ? "" : prompter_.errors[0]);
        return recording();
    }
    std::filesystem::path copyOfOrgan(const std::string& name) const {
        const auto root = work_.path() / name;
        std::filesystem::copy(organFolder_->path(), root, std::filesystem::copy_options::recursive);
        return root;
    }
    static std::vector<std::filesystem::path> wavFiles(const std::filesystem::path& root) {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root))
            if (e.is_regular_file() && e.path().extension() == ".wav") files.push_back(e.path());
        return files;
    }
    // The plain run goes first: a mounted container stays mounted for the rest of the process.
    static void expectSame(const std::vector<float>& plain, const std::vector<float>& played) {
        ASSERT_FALSE(plain.empty());
        ASSERT_EQ(played.size(), plain.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < plain.size(); ++i) differing += played[i] != plain[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u);
    }
};

TEST_F(EncryptedPlayerRun, WaxFilesPlayAsTheirWavFiles) {
    const std::vector<float> plain = playedFrom(organFolder_->path(), {});
    const auto root = copyOfOrgan("wax");
    const auto key = sonnarius::samples::parseSampleKey(kKey);
    for (const auto& wav : wavFiles(root)) {
        const std::string bytes = readWholeFile(wav);
        auto spec = sonnarius::writers::waxSpecOfWav(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        spec.key = key;
        auto wax = wav;
        sonnarius::writers::writeWax(wax.replace_extension(".wax"), spec);
        std::filesystem::remove(wav);
    }
    std::string document = readWholeFile(root / "organ.json");
    for (auto at = document.find(".wav\""); at != std::string::npos; at = document.find(".wav\"", at))
        document.replace(at, 4, ".wax");
    sonnarius::fixtures::writeWholeFile(root / "organ.json", document);

    // Without the key the run is refused before anything loads, naming what is missing.
    std::vector<std::string> noKey = benchmark("wasapi", {"audiodevice=null", "sampleformat=wax"});
    noKey[1] = root.string();
    for (auto& a : noKey)
        if (a.rfind("organjson=", 0) == 0) a = "organjson=" + (root / "organ.json").string();
    EXPECT_NE(run(noKey), 0);
    ASSERT_FALSE(prompter_.errors.empty());
    EXPECT_NE(prompter_.errors.back().find("samplekey="), std::string::npos) << prompter_.errors.back();
    prompter_.errors.clear();

    expectSame(plain, playedFrom(root, {"sampleformat=wax", std::string("samplekey=") + kKey}));
}

TEST_F(EncryptedPlayerRun, ContainerEntriesPlayAsTheirWavFiles) {
    const std::vector<float> plain = playedFrom(organFolder_->path(), {});
    const auto root = copyOfOrgan("container");
    const auto key = sonnarius::samples::parseSampleKey(kKey);
    ASSERT_GT(sonnarius::writers::packSampleFolder(root, key, root / "organ.snorg", true), 0u);
    for (const auto& wav : wavFiles(root)) std::filesystem::remove(wav);
    const std::vector<std::string> container = {"container=" + (root / "organ.snorg").string(),
                                                std::string("samplekey=") + kKey};
    expectSame(plain, playedFrom(root, container));

    // With a loading mode that streams every coded entry, the chunk I/O workers the entry started
    // read the entries in chunks under the budget, and they play the same.
    sonnarius::fixtures::ScopedEnv results("SONNARIUS_REFERENCE_ROOT", work_.path().c_str());
    std::filesystem::create_directories(work_.path() / "results");
    std::vector<std::string> chunked = container;
    chunked.insert(chunked.end(), {"streammode=4", "streambudget=64"});
    expectSame(plain, playedFrom(root, chunked));
    const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
    EXPECT_NE(log.find("| Streaming mode 4: estimated need MiB 0..4 = "), std::string::npos) << log;
    EXPECT_NE(log.find(", cache MiB 64\r\n"), std::string::npos) << log;
    // The pinned chunks, which the budget does not govern, are named apart from it.
    const std::size_t line = log.find("| chunk streaming: ");
    ASSERT_NE(line, std::string::npos) << log;
    const std::size_t pins = log.find(" entries streamed, pinned MiB ", line);
    ASSERT_NE(pins, std::string::npos) << log.substr(line, 200);
    EXPECT_GT(std::stoi(log.substr(line + 19)), 0) << log.substr(line, 200);
    EXPECT_GT(std::stod(log.substr(pins + 30)), 0.0) << log.substr(line, 200);
    EXPECT_NE(log.find(" (heads, release starts and loop ranges; outside the budget), demand-loaded MiB ", pins),
              std::string::npos)
        << log.substr(line, 200);
    EXPECT_NE(log.find(", budget MiB 64\r\n", pins), std::string::npos) << log.substr(line, 200);
    const std::string stats = readWholeFile(work_.path() / "results" / "streamstats.log");
    EXPECT_EQ(stats.rfind("t=", 0), 0u) << stats;
    EXPECT_NE(stats.find(" pinnedMiB="), std::string::npos) << stats;

    // Each run's summary gives the I/O threads' own CPU time per audio second; only the chunk
    // streamed run had chunk workers.
    const std::string summaries = output();
    std::vector<std::string> lines;
    for (auto at = summaries.find("io cpu ms per audio second: page workers "); at != std::string::npos;
         at = summaries.find("io cpu ms per audio second: ", at + 1))
        lines.push_back(summaries.substr(at, summaries.find('\n', at) - at));
    ASSERT_EQ(lines.size(), 3u) << summaries;
    EXPECT_NE(lines[0].find(", chunk workers 0.0"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(", chunk workers 0.0"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(", manager "), std::string::npos) << lines[2];
}

// Without a stop drawn no pipe sounds, only the organ's noises, and the run says so.
TEST_F(PlayerRun, ARunWithoutAStopDrawnSaysSo) {
    std::vector<std::string> args = benchmark("wasapi", {"audiodevice=null", "wasapimode=exclusive"});
    args.erase(std::find(args.begin(), args.end(), "refstops=100"));
    ASSERT_EQ(run(args), 0) << window_.lastStatus();
    const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
    EXPECT_NE(log.find("| no stop is drawn: no pipe sounds, only the organ's noises (refstops=N draws N stops)"),
              std::string::npos)
        << log;
    // The demo piece's melody and bass lie on channels that no midimap= sends to a manual here: said
    // before loading; once no stop is drawn, its other notes are counted as sounding no pipe.
    const std::string piece = (organFolder_->path() / "demo.mid").string() + " up to midiend=1.5 s: ";
    EXPECT_NE(log.find("| WARNING: " + piece +
                       "3 of its 6 notes cannot play: 3 on MIDI channels 2 and 3 reach no manual (midimap= maps "
                       "channel 1)\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("| WARNING: " + piece +
                       "6 of its 6 notes cannot play: 3 on MIDI channels 2 and 3 reach no manual (midimap= maps "
                       "channel 1); 3 sound only the organ's noises, as no stop is drawn\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(output().find("stereo voices peak: 0\n"), std::string::npos) << output();  // only the blower sounds
}

// The benchmark's file is read and judged before the organ loads: a damaged file, one without a
// playable note, and a midistart=, midiend= or speed= that leaves nothing to play end the start with
// what it was, and no loading step comes before the refusal in the start log.
TEST_F(PlayerRun, ABenchmarkPieceWithNothingToPlayIsRefusedBeforeLoading) {
    // Two notes, at 1 s and 2 s of the piece (division 480, 120 bpm), the second held to 2.5 s.
    sonnarius::writers::SmfTrack two;
    two.noteOn(960, 0, 60);
    two.noteOff(1440, 0, 60);
    two.noteOn(1920, 0, 62);
    two.noteOff(2400, 0, 62);
    sonnarius::writers::SmfTrack outside;
    outside.noteOn(0, 0, 20);
    outside.noteOff(480, 0, 20);
    outside.noteOn(480, 0, 100);
    outside.noteOff(960, 0, 100);
    // A drum track: keys 36..47 on MIDI channel 10; and keys 72..84, which the Pedal lacks.
    const auto drums = sonnarius::fixtures::notesPiece(sonnarius::fixtures::keysOn(10, 36, 47));
    const auto high = sonnarius::fixtures::notesPiece(sonnarius::fixtures::keysOn(1, 72, 84));
    auto noTracks = sonnarius::writers::writeSmf({two}, 480);
    noTracks[11] = 0;  // a format-1 header that declares no tracks
    auto cut = sonnarius::writers::writeSmf({two}, 480);
    cut.resize(cut.size() - 3);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> piece;
        std::vector<std::string> options;
        std::string refusal;  // "<file>" stands for the piece's path
    };
    const auto piece = sonnarius::writers::writeSmf({two}, 480);
    const Case cases[] = {
        {"no note in 36..96",
         sonnarius::writers::writeSmf({outside}, 480),
         {},
         "MIDI file: <file>: 2 of its 2 notes cannot play: 2 lie outside every manual's compass 36..96 (keys 20 and "
         "100); the piece plays nothing"},
        {"a drum track on channel 10",
         drums,
         {},
         "MIDI file: <file>: 12 of its 12 notes cannot play: 12 on MIDI channel 10 reach no manual (midimap= maps "
         "channel 1); the piece plays nothing"},
        {"keys the Pedal lacks",
         high,
         {"midimap=1:1"},
         "MIDI file: <file>: 13 of its 13 notes cannot play: 13 lie outside the compass of their manual: keys 72..84 "
         "on MIDI channel 1 (manual 1 runs 36..67); the piece plays nothing"},
        {"format 2",
         sonnarius::writers::writeSmf({two}, 480, 2),
         {},
         "MIDI file: <file>: Only PPQN SMF formats 0/1 supported (the header says format 2) at byte 8"},
        {"cut short", cut, {}, "MIDI file: <file>: Truncated MIDI track at byte 18"},
        {"format 1 without tracks",
         noTracks,
         {},
         "MIDI file: <file>: Only PPQN SMF formats 0/1 supported (the header declares no tracks) at byte 8"},
        {"start past the end",
         piece,
         {"midistart=1000"},
         "MIDI file: MIDI benchmark: midistart=1000 s lies past the end of <file>: at speed=1 its last note "
         "is at 2.5 s"},
        {"a speed that moves every note past the cut",
         piece,
         {"speed=1e-9", "midiend=10"},
         "MIDI file: MIDI benchmark: no note of <file> lies between midistart=0 s and midiend=10 s: its first note is "
         "at 1e+09 s and at speed=1e-09 its last note is at 2.5e+09 s"},
        {"a speed that stretches the piece past the longest recording, with no end set",
         piece,
         {"speed=1e-9"},
         "MIDI file: MIDI benchmark: <file> lasts 2.5e+09 s at speed=1e-09, longer than the 3 h 6 min (11184 s) a "
         "piece may last at 48000 Hz"},
        {"an empty cut",
         piece,
         {"midistart=2.6", "midiend=3"},
         "MIDI file: MIDI benchmark: midistart=2.6 s lies past the end of <file>: at speed=1 its last note "
         "is at 2.5 s"},
        {"an end before the start",
         piece,
         {"midistart=2", "midiend=1"},
         "MIDI file: <file>: Invalid MIDI clip interval"},
    };
    for (const Case& c : cases) {
        const auto file = work_.path() / "piece.mid";
        sonnarius::fixtures::writeWholeFile(file, std::string(c.piece.begin(), c.piece.end()));
        std::vector<std::string> options = {"audiodevice=null", "wasapimode=exclusive", "speed=1",
                                            "midibench=" + file.string()};
        options.insert(options.end(), c.options.begin(), c.options.end());
        prompter_.errors.clear();
        EXPECT_EQ(run(line("wasapi", "midionly", options)), 1) << c.name;
        std::string refusal = c.refusal;
        refusal.replace(refusal.find("<file>"), 6, file.string());
        ASSERT_EQ(prompter_.errors.size(), 1u) << c.name;
        EXPECT_EQ(prompter_.errors[0], refusal) << c.name;
        const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
        EXPECT_NE(log.find("ERROR: " + refusal), std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(log.find("audio worker started"), std::string::npos) << c.name << ": loaded first\n" << log;
    }
}

// An output that is not there refuses the start before anything loads (exit code 1, the
// "Audio output" box, the start log's error line and no loading step before it), in the words of
// the API the command line named: the ALSA device with ALSA's reason, or the JACK server that does
// not run and how to start one. No recording is left behind: what the record= path held stays.
// Before, the refusal came only once every recording had loaded, as "WASAPI shared failed
// (0xFFFFFFFE): …" or "Configured ASIO driver is not available: JACK".
TEST_F(PlayerRun, AnOutputThatIsNotThereRefusesTheStartBeforeLoading) {
    const std::string server = "sonnarius-no-server-" + std::to_string(::getpid());
    const sonnarius::fixtures::ScopedEnv noServer("JACK_DEFAULT_SERVER", server.c_str());
    const std::string noPcm = "ALSA device no-such-pcm cannot be opened (No such file or directory)";
    struct Case {
        std::string api;
        std::vector<std::string> options;
        std::string refusal;
    };
    const Case cases[] = {
        {"wasapi", {"audiodevice=no-such-pcm", "wasapimode=exclusive"}, "wasapi output (ALSA exclusive): " + noPcm},
        {"wasapi", {"audiodevice=no-such-pcm", "wasapimode=shared"}, "wasapi output (ALSA shared): " + noPcm},
        {"wasapi", {"audiodevice=no-such-pcm"}, "wasapi output (ALSA exclusive, else shared): " + noPcm},
        {"waveout", {"audiodevice=no-such-pcm"}, "waveout output (ALSA 16-bit): " + noPcm},
        {"asio", {"asiodriver=ALSA:no-such-pcm"}, "asio output (ALSA:no-such-pcm): " + noPcm},
        // A name with a line break stays on the message's one line.
        {"wasapi",
         {"audiodevice=no-such\nSTARTUP OK", "wasapimode=exclusive"},
         "wasapi output (ALSA exclusive): ALSA device \"no-such\\nSTARTUP OK\" cannot be opened (No such file or "
         "directory)"},
        {"asio",
         {"asiodriver=JACK"},
         "Configured ASIO driver is not available: JACK (no JACK server named \"" + server +
             "\" (JACK_DEFAULT_SERVER) runs; the player joins a running server and never starts one: start it "
             "first, for example \"jackd -n " +
             server + " -d alsa -r 48000 -p 256\" (\"jackd -n " + server +
             " -d dummy -r 48000 -p 256\" without a sound card))"},
        // The advice takes the run's period (and the organ's rate).
        {"asio",
         {"asiodriver=JACK", "asioframes=512"},
         "Configured ASIO driver is not available: JACK (no JACK server named \"" + server +
             "\" (JACK_DEFAULT_SERVER) runs; the player joins a running server and never starts one: start it "
             "first, for example \"jackd -n " +
             server + " -d alsa -r 48000 -p 512\" (\"jackd -n " + server +
             " -d dummy -r 48000 -p 512\" without a sound card))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api + " " + c.options.back());
        sonnarius::fixtures::writeWholeFile(work_.path() / "take.wav", "an earlier take");
        prompter_.errors.clear();
        state_.runFlag.store(true);
        ASSERT_EQ(run(benchmark(c.api, c.options)), 1);
        EXPECT_EQ(prompter_.errors, std::vector<std::string>{"Audio output: " + c.refusal});
        const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
        EXPECT_NE(log.find(c.refusal), std::string::npos) << log;
        for (const char* loading : {"audio worker started", "Loading rank", "MIDI input: "})
            EXPECT_EQ(log.find(loading), std::string::npos) << loading << "\n" << log;
        EXPECT_EQ(readWholeFile(work_.path() / "take.wav"), "an earlier take");
        EXPECT_TRUE(sonnarius::fixtures::temporariesOf(work_.path() / "take.wav").empty());
    }
}

// A JACK server at another rate than the organ's recordings, or at another period than
// asioframes= asks, refuses the start before anything loads, in the words of JACK: the organ's
// rate is read from its first recording's header. It was refused only once the whole organ had
// loaded, as "ASIO sample rate unavailable: organ=48000 device=44100".
TEST_F(PlayerRun, AJackServerThatCannotPlayTheOrganRefusesItBeforeItLoads) {
    struct Case {
        std::uint32_t rate, period;
        std::vector<std::string> options;
        std::string refusal;  // after "Audio output: "; <server> is the test server's name
    };
    const Case cases[] = {
        {44100,
         256,
         {},
         "the JACK server runs at 44100 Hz; the organ needs 48000 Hz (start the server at 48000 Hz, "
         "for example \"jackd -n <server> -d alsa -r 48000 -p 256\")"},
        {48000,
         512,
         {},
         "the JACK server runs at a period of 512 frames; asioframes=256 asks for 256 (start the "
         "server with -p 256, or give asioframes=auto to play at the server's period)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz / " + std::to_string(c.period));
        sonnarius::audio::testing::JackDummyServer server(c.rate, c.period);
        SONNARIUS_REQUIRE_JACK_SERVER(server);
        const sonnarius::fixtures::ScopedEnv named("JACK_DEFAULT_SERVER", server.name().c_str());
        prompter_.errors.clear();
        state_.runFlag.store(true);
        std::vector<std::string> options = {"asiodriver=JACK"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(run(line("asio", "play", options)), 1);
        std::string refusal = c.refusal;
        if (const auto at = refusal.find("<server>"); at != std::string::npos) refusal.replace(at, 8, server.name());
        EXPECT_EQ(prompter_.errors, std::vector<std::string>{"Audio output: " + refusal});
        const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
        EXPECT_NE(log.find("ERROR: Audio output: " + refusal), std::string::npos) << log;
        for (const char* loading : {"audio worker started", "Loading rank", "startup cache"})
            EXPECT_EQ(log.find(loading), std::string::npos) << loading << "\n" << log;
    }
}

// ALSA opens PCM names its hints do not list (a file device here, as a user's own PCM from
// .asoundrc would be): the driver output plays through it, and the summary counts its underruns.
TEST_F(PlayerRun, TheDriverOutputTakesAnyAlsaPcmThatOpens) {
    const std::string file = (work_.path() / "driver.raw").string();
    ASSERT_EQ(run(benchmark("asio", {"asiodriver=ALSA:file:FILE=" + file + ",FORMAT=raw", "asiowarmup=0"})), 0)
        << window_.lastStatus();
    const std::string summary = output();
    EXPECT_NE(summary.find("output: ALSA:file:FILE=" + file + ",FORMAT=raw / 48000 Hz / 256 frames"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("\nunderruns: "), std::string::npos) << summary;
    EXPECT_GE(std::filesystem::file_size(file), 48000u * 13 / 2 * 8);  // every block, 32-bit stereo
}

TEST_F(PlayerRun, JackPlaysTheRecordingOfTheAlsaRun) {
    ASSERT_EQ(run(benchmark("wasapi", {"audiodevice=null", "wasapimode=exclusive"})), 0) << window_.lastStatus();
    const std::vector<float> alsa = recording();
    sonnarius::audio::testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    state_.runFlag.store(true);  // a second run of the same process state
    std::rewind(out_);
    ASSERT_EQ(run(benchmark("asio", {"asiodriver=JACK", "asiowarmup=0"})), 0) << window_.lastStatus();
    const std::string summary = output();
    EXPECT_NE(summary.find("output: JACK / 48000 Hz / 256 frames"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\nlate events: 0\nxruns: "), std::string::npos) << summary;
    const std::vector<float> jack = recording();
    ASSERT_EQ(jack.size(), alsa.size()) << summary;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < jack.size(); ++i) differing += jack[i] != alsa[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u);
}

// A benchmark asked to end before its piece's end (a signal, a closed window) measured no whole
// piece: it ended with 0 as if it had, with no word. Its table is an output it could not write,
// named with how much was played, and the run ends with 1. The whole demo piece is played, so
// that the run is asked to end long before it could end by itself.
TEST_F(PlayerRun, AMidiBenchmarkEndedBeforeItsPiecesEndWritesNoTableAndFails) {
    state_.runFlag.store(true);
    std::rewind(out_);
    const auto take = work_.path() / "take.wav";
    const std::vector<std::string> args =
        line("wasapi", "midionly",
             {"audiodevice=null", "wasapimode=exclusive", "speed=1", "record=" + take.string(),
              "midibench=" + (organFolder_->path() / "demo.mid").string()});
    std::atomic<int> exitCode{-1};
    std::thread player([&] { exitCode = run(args); });
    // Once a quarter of a second reached the recording, the run is asked to end, as a signal asks.
    sonnarius::fixtures::pollUntil(
        [&] { return exitCode.load() != -1 || sonnarius::fixtures::growingSize(take) > 44 + 8 * 48000 / 4; });
    state_.runFlag.store(false);
    player.join();
    EXPECT_EQ(exitCode.load(), 1) << window_.lastStatus();
    const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
    EXPECT_NE(log.find("ERROR: not written: benchmark table " +
                       (work_.path() / "SonnariusBenchmark_v155_normal.csv").string() +
                       ": the run ended before the piece's end ("),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" s played): the benchmark measured no whole piece\r\n"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(work_.path() / "SonnariusBenchmark_v155_normal.csv"));
    EXPECT_GT(recording().size(), 2u * 48000 / 4) << "what was played is in the recording";
}

// A JACK server that goes away while the player plays ends the run, in midionly (whose schedule
// would never end without callbacks) and in play mode alike: the message says so, the recording
// is finished with what was played, and the exit code is 1.
TEST_F(PlayerRun, AJackServerThatStopsEndsTheRunWithItsRecording) {
    for (const bool midiOnly : {true, false}) {
        SCOPED_TRACE(midiOnly ? "midionly" : "play");
        auto server = std::make_unique<sonnarius::audio::testing::JackDummyServer>(48000, 256);
        SONNARIUS_REQUIRE_JACK_SERVER(*server);
        std::filesystem::remove(work_.path() / "take.wav");
        state_.runFlag.store(true);
        std::rewind(out_);
        const std::vector<std::string> args =
            midiOnly ? benchmark("asio", {"asiodriver=JACK", "asiowarmup=0"})
                     : line("asio", "play",
                            {"asiodriver=JACK", "record=" + (work_.path() / "take.wav").string()});
        int exitCode = -1;
        std::thread player([&] { exitCode = run(args); });
        // Once blocks reach the recording, the server goes.
        const auto take = work_.path() / "take.wav";
        sonnarius::fixtures::pollUntil([&] { return sonnarius::fixtures::growingSize(take) > 44 + 8 * 48000 / 4; });
        server.reset();
        player.join();
        EXPECT_EQ(exitCode, 1);
        // The start had not failed: how long it played is said, and the window's status line does
        // not turn it into "STARTUP FAILED: the audio server stopped".
        const std::string status = window_.lastStatus();
        EXPECT_EQ(status.rfind("ERROR: the audio server stopped after ", 0), 0u) << status;
        EXPECT_TRUE(status.ends_with(" s of playing")) << status;
        EXPECT_FALSE(sonnarius::base::startupErrorState().failed) << status;
        EXPECT_NE(output().find("\nxruns: "), std::string::npos) << output();
        EXPECT_GT(recording().size(), 2u * 48000 / 4) << "what was played is in the recording";
    }
}

// The JACK server's period changed while the player plays (from a JACK control panel): the output
// follows it and says so, and a midionly run still plays its piece to the end and keeps all of
// it in its recording; a playing run goes on at the new period, and after a second change its
// summary names every period it played at (it named only the last two).
TEST_F(PlayerRun, AJackPeriodChangedMidRunIsFollowed) {
    for (const bool midiOnly : {true, false}) {
        SCOPED_TRACE(midiOnly ? "midionly" : "play");
        sonnarius::audio::testing::JackDummyServer server(48000, 256);
        SONNARIUS_REQUIRE_JACK_SERVER(server);
        const auto changer = sonnarius::platform::JackClient::open("period-changer");
        ASSERT_NE(changer.client, nullptr) << changer.error;
        std::filesystem::remove(work_.path() / "take.wav");
        state_.runFlag.store(true);
        std::rewind(out_);
        const std::vector<std::string> args =
            midiOnly ? benchmark("asio", {"asiodriver=JACK", "asiowarmup=0"})
                     : line("asio", "play", {"asiodriver=JACK", "record=" + (work_.path() / "take.wav").string()});
        std::atomic<int> exitCode{-1};
        std::thread player([&] { exitCode = run(args); });
        const auto take = work_.path() / "take.wav";
        const auto logFile = work_.path() / "SonnariusStart_v140.log";
        // True once `done()` holds, false at the deadline or the run's end.
        const auto until = [&](const std::function<bool()>& done) {
            bool held = false;
            sonnarius::fixtures::pollUntil([&] { return exitCode.load() != -1 || (held = done()); });
            return held;
        };
        // True once the recording holds more than `bytes`.
        const auto grownPast = [&](std::uintmax_t bytes) {
            return until([&] { return sonnarius::fixtures::growingSize(take) > bytes; });
        };
        const auto followed = [&](int from, int to) {
            const std::string line = "| the audio device's period changed from " + std::to_string(from) + " to " +
                                     std::to_string(to) + " frames; the output follows it: JACK / 48000 Hz / " +
                                     std::to_string(to) + " frames\r\n";
            return until([&] { return readWholeFile(logFile).find(line) != std::string::npos; });
        };
        const bool playing = grownPast(44 + 8 * 48000 / 4);
        EXPECT_TRUE(playing) << "nothing was recorded before the change";
        if (midiOnly) {
            ASSERT_TRUE(changer.client->setBufferSize(512));
            // The run ends by itself; a run that stopped advancing is ended after a generous wait.
            sonnarius::fixtures::pollUntil([&] { return exitCode.load() != -1; });
            EXPECT_NE(exitCode.load(), -1) << "the run stopped advancing at the period change";
        } else {
            // 256 -> 1024, followed, then -> 128.
            ASSERT_TRUE(changer.client->setBufferSize(1024));
            EXPECT_TRUE(followed(256, 1024)) << readWholeFile(logFile);
            ASSERT_TRUE(changer.client->setBufferSize(128));
            EXPECT_TRUE(followed(1024, 128)) << readWholeFile(logFile);
            const std::uintmax_t atChange = sonnarius::fixtures::growingSize(take);
            EXPECT_TRUE(grownPast(atChange + 8 * 48000 / 2)) << "the run stopped playing at the period change";
        }
        state_.runFlag.store(false);
        player.join();
        EXPECT_EQ(exitCode.load(), 0) << window_.lastStatus();
        const std::string summary = output();
        const std::string outputLine =
            midiOnly ? "output: JACK / 48000 Hz / 512 frames (from 256 frames until the device's period changed)\n"
                     : "output: JACK / 48000 Hz / 128 frames (from 256 frames, then 1024 frames until the device's "
                       "period changed)\n";
        EXPECT_NE(summary.find(outputLine), std::string::npos) << summary;
        const std::string log = readWholeFile(logFile);  // this run's
        if (midiOnly) {
            EXPECT_NE(log.find("| the audio device's period changed from 256 to 512 frames; the output follows it: "
                               "JACK / 48000 Hz / 512 frames\r\n"),
                      std::string::npos)
                << log;
            EXPECT_EQ(recording().size(), 2u * 48000 * 13 / 2) << "the whole piece is recorded";
        }
    }
}

// Every termination signal ends a playing run through its shutdown: the summary, the recording
// completed as take.wav, exit code 0. SIGHUP (the terminal closed) and SIGQUIT used to end the
// process at once, leaving the growing recording with a header of 0 bytes of data and no summary.
TEST_F(PlayerRun, ATerminationSignalEndsAPlayingRunThroughItsShutdown) {
    // The player plays until it is told to stop: ALSA's null device takes blocks in real time (a
    // timer paces it), so the recording grows while it runs.
    std::vector<std::string> args =
        line("wasapi", "play",
             {"audiodevice=null", "wasapimode=exclusive", "record=" + (work_.path() / "take.wav").string()});
    args[0] = sonnarius::build_tree::perfHost;
    // The organ's setter file gives the setter its profile at the start; a run that only read it
    // stores nothing in the organ's preferences.
    const auto settingsFolder = work_.path() / "settings" / "Sonnarius";
    std::filesystem::create_directories(settingsFolder);
    const std::string organText = readWholeFile(organFolder_->path() / "organ.json");
    const std::string profile =
        R"({"format":"sonnarius-setter-profile","schemaVersion":1,"organId":")" + organId_ + R"(","step":4,)"
        R"("sequence":[],"generals":[{"piston":2,"states":{"stop_stop101.selected":true}}],"divisionals":[]})";
    sonnarius::fixtures::writeWholeFile(
        settingsFolder / ("setter-" + organId_ + ".snsetter.json"),
        R"({"format":"sonnarius-setter-markers","schemaVersion":"2","organId":")" + organId_ + R"(","organVersion":)" +
            sonnarius::jsonQuoted(sonnarius::organ::computeVoicingIdentity(sonnarius::parseJson(organText))) +
            R"(,"setterProfile":)" + sonnarius::jsonQuoted(profile) + "}");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Every signal whose default would end the process ends the run as SIGTERM does (SIGUSR1,
    // SIGUSR2 and SIGALRM used to kill it with no summary and the recording left unfinished).
    for (const int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
        SCOPED_TRACE(::strsignal(signal));
        std::filesystem::remove(work_.path() / "take.wav");
        const auto summary = work_.path() / "summary.txt";
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, summary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&actions, work_.path().c_str());
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        sonnarius::fixtures::ChildProcess player(pid);
        ::close(pipeFds[1]);
        // Wait until the recording holds a frame, reading the player's standard error meanwhile (a
        // full pipe would stall it). The output's status line comes before its first block reaches the
        // recording: a run ended between the two recorded nothing and rightly keeps no file.
        std::string err;
        char buffer[512];
        const auto started = [&] { return sonnarius::fixtures::growingSize(work_.path() / "take.wav") > kWavHeaderBytes; };
        bool open = true;
        const auto readWaiting = [&] {
            for (pollfd readable{pipeFds[0], POLLIN, 0}; open && ::poll(&readable, 1, 0) > 0;) {
                const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
                open = n > 0;
                if (open) err.append(buffer, static_cast<std::size_t>(n));
            }
        };
        sonnarius::fixtures::pollUntil([&] {
            readWaiting();
            return !open || started();
        });
        EXPECT_TRUE(started()) << "the recording did not start: " << err;
        ::kill(pid, signal);
        // The rest of its standard error is read as it comes while it shuts down (a full pipe would
        // stall it), then what the pipe still holds once it has ended.
        const bool ended = sonnarius::fixtures::pollUntil([&] {
            readWaiting();
            return !player.running();
        });
        readWaiting();
        ::close(pipeFds[0]);
        // The output said it runs (the line may still have been in the pipe when the recording began).
        EXPECT_NE(err.find("status: Audio: "), std::string::npos) << err;
        ASSERT_TRUE(ended) << "still running after the signal\n" << err;
        ASSERT_EQ(player.endingSignal(), 0) << "ended by the signal itself\n" << err;
        EXPECT_EQ(player.exitCode(), 0) << err;
        EXPECT_NE(readWholeFile(summary).find("\nplayed seconds: "), std::string::npos) << readWholeFile(summary);
        EXPECT_TRUE(sonnarius::fixtures::temporariesOf(work_.path() / "take.wav").empty());
        EXPECT_GT(recording().size(), 0u);
        EXPECT_EQ(recording().size() % 2, 0u);
        const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
        EXPECT_NE(log.find("signal " + std::to_string(signal) + ": the run ends"), std::string::npos) << log;
        EXPECT_NE(log.find("Setter loaded: 1000 sequence slots, 10 generals"), std::string::npos) << log;
    }
    sonnarius::settings::PreferenceStore preferences;
    preferences.setOrgan(settingsFolder, organId_);
    EXPECT_EQ(preferences.get("setter"), "");
}

// The window's side of a run as far as signals go: it closes on the first termination signal, as
// the player's window does, and leaves the rest of the run's end to the entry.
struct WindowClosingOnASignal final : PlayerFace {
    void organReady(const sonnarius::organ::Organ&, const SampledTremulants&, const RunOptions&, RunState&) override {}
    void midiOpened(const std::string&) override {}
    void run(const WorkerEnd& worker, RunState& state, sonnarius::platform::TerminationSignals* signals,
             const std::function<int()>&) override {
        while (!worker.done.load())
            if (const int signal = signals->wait(std::chrono::milliseconds(25)); signal != 0) {
                takeTerminationSignal(state, signal);
                return;
            }
    }
};

// A second termination signal ends the process at once (exit code 1) also once the window has
// closed on the first and the run's end waits on something: here a recording into a pipe that
// nobody empties. The window was the one reader of signals: after it closed a second signal was
// never read and the player waited on the recording for ever.
TEST_F(PlayerRun, ASecondSignalEndsTheProcessWhileTheEndAfterTheWindowWaits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto fifo = work_.path() / "take.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto endsAtOnce = [&] {
        // The child of a death test runs without the main's listeners, which install the owners.
        const sonnarius::fixtures::ScopedPlayerOwners owners;
        sonnarius::platform::TerminationSignals signals;  // blocked in every thread started below
        WindowClosingOnASignal face;
        environment_.face = &face;
        environment_.signals = &signals;
        // The reader is there before the player starts: a FIFO nobody reads is refused.
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::thread reader([fd] {
            // Full: less room than a page left (the recorder writes blocks of 2 KiB after its
            // 44-byte header) and nothing more taken, so the recorder waits.
            const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
            const auto held = [fd] {
                int bytes = 0;
                return ::ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : 0;
            };
            int last = -1;
            sonnarius::fixtures::pollUntil(
                [&] {
                    const int now = held();
                    return now > capacity - 4096 && std::exchange(last, now) == now;
                },
                sonnarius::fixtures::kPatience, std::chrono::milliseconds(50));
            // Two signals: the window closes on the first, and the second must end the process
            // while the run's end waits on the recording.
            ::kill(::getpid(), SIGTERM);
            ::kill(::getpid(), SIGINT);
            // Should the second go unread, the pipe is emptied after the poll helper's patience so
            // that the run ends by itself (a watchdog: a passing run has ended long before) and the
            // check below says what went wrong.
            sonnarius::fixtures::waitOutPatience();
            char buffer[4096];
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
        });
        reader.detach();
        std::_Exit(run(line("wasapi", "play",
                            {"audiodevice=null", "wasapimode=exclusive", "record=" + fifo.string()})));
    };
    EXPECT_EXIT(endsAtOnce(), ::testing::ExitedWithCode(1), "signal [0-9]+ again: the process ends at once");
}

// A run without a window whose loading fails says why once on the terminal: it came as "status:
// ERROR: ..." and again as "status: STARTUP FAILED: ...".
TEST_F(PlayerRun, AFailedLoadWithoutAWindowSaysWhyOnce) {
    const auto root = organFolder_->path();
    // A sample folder that holds none of the organ's ranks fails the loading (its documents are
    // checked before it and pass).
    const auto samples = work_.path() / "no-ranks";
    std::filesystem::create_directory(samples);
    const std::vector<std::string> args = {samples.string(), "-1", "wasapi", "0", "play", "1", "mainstream", "window=0",
                                           "organjson=" + (root / "organ.json").string(),
                                           "logicjson=" + (root / "logic.json").string(), "audiodevice=null",
                                           "wasapimode=exclusive"};
    const auto ran = sonnarius::fixtures::runProgram(sonnarius::build_tree::perfHost, args);
    EXPECT_EQ(ran.exitCode, 1) << ran.err;
    const std::size_t at = ran.err.find("status: ERROR: ");
    ASSERT_NE(at, std::string::npos) << ran.err;
    const std::size_t from = at + std::string("status: ERROR: ").size();
    const std::string why = ran.err.substr(from, ran.err.find('\n', from) - from);
    ASSERT_FALSE(why.empty()) << ran.err;
    EXPECT_EQ(ran.err.find(why), ran.err.rfind(why)) << ran.err;
    EXPECT_EQ(ran.err.find("STARTUP FAILED"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out, "");
}

// The refusal of a removed benchmark word, a German box in the window, comes in English on the
// terminal, which speaks one language (it printed "Benchmark-Modus: Der alte synthetische …").
TEST_F(PlayerRun, ARefusedStartSaysItInTheTerminalsLanguage) {
    std::vector<std::string> args = line("wasapi", "bench", {"audiodevice=null", "window=0"});
    args.erase(args.begin());
    const auto ran = sonnarius::fixtures::runProgram(sonnarius::build_tree::perfHost, args);
    EXPECT_EQ(ran.exitCode, 1) << ran.err;
    EXPECT_NE(
        ran.err.find("Benchmark mode: The benchmark words bench, benchpitch, benchgain and benchfull are refused: "
                     "the old synthetic direct mode was removed. Use midionly with midibench=<MIDI file>.\n"),
        std::string::npos)
        << ran.err;
    EXPECT_EQ(ran.err.find("Benchmark-Modus"), std::string::npos) << ran.err;
}

// Without a JACK server (and, on a machine without a sequencer device, without ALSA's sequencer) the
// player says once on standard error what it looked through for MIDI input; the libraries' own
// messages about the server that is not there go to the start log only. The terminal speaks
// English throughout ("MIDI input: Kein MIDI-Eingabegeraet gefunden" stood among English lines),
// and says which mode runs: a mistyped "midonly" plays live, and its midibench= is not played.
TEST_F(PlayerRun, WithoutAJackServerTheLibrariesMessagesGoToTheStartLog) {
    std::vector<std::string> args = line("wasapi", "midonly",
                                         {"audiodevice=null", "wasapimode=exclusive", "window=0",
                                          "midibench=" + (organFolder_->path() / "demo.mid").string()});
    args.erase(args.begin());
    const auto errorFile = work_.path() / "stderr.txt";
    const pid_t pid = sonnarius::fixtures::startProgram(
        sonnarius::build_tree::perfHost, args,
        {{"JACK_DEFAULT_SERVER", "sonnarius-no-server-" + std::to_string(::getpid())}}, errorFile, work_.path());
    ASSERT_GT(pid, 0);
    // Once the output plays, MIDI input was looked for long before.
    sonnarius::fixtures::ChildProcess host(pid);
    const bool playing =
        host.pollWhileRunning([&] { return readWholeFile(errorFile).find("status: Audio: ") != std::string::npos; });
    const int code = host.stop();
    const std::string err = readWholeFile(errorFile);
    ASSERT_TRUE(playing) << err;
    EXPECT_EQ(code, 0) << err;
    for (const char* library : {"Cannot connect to server", "jack server is not running", "JackShm", "ALSA lib"})
        EXPECT_EQ(err.find(library), std::string::npos) << library << "\n" << err;
    const auto said = err.find("MIDI input: ");
    ASSERT_NE(said, std::string::npos) << err;
    EXPECT_EQ(err.find("MIDI input: ", said + 1), std::string::npos) << err;
    EXPECT_NE(err.find("(JACK: no server runs; ", said), std::string::npos) << err;
    for (const char* german : {"Kein ", "Gerät", "Geraet", "Maus", "Ungueltig", "fehlgeschlagen"})
        EXPECT_EQ(err.find(german), std::string::npos) << german << "\n" << err;
    EXPECT_NE(err.find("mode 'midonly': plays MIDI input live until Ctrl-C; midibench= is not played (the mode that "
                       "plays it is 'midionly')\n"),
              std::string::npos)
        << err;
    const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
    EXPECT_NE(log.find("| JACK: Cannot connect to server"), std::string::npos) << log;
    EXPECT_NE(log.find("| MIDI input: "), std::string::npos) << log;
}

// The loudest sample from byte `from` on of a float recording that may still grow.
float recordingPeakFrom(const std::filesystem::path& take, std::uintmax_t from) {
    std::ifstream in(sonnarius::fixtures::growingFileOf(take), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    float peak = 0;
    for (float sample = 0; in.read(reinterpret_cast<char*>(&sample), sizeof sample);) peak = std::max(peak, std::fabs(sample));
    return peak;
}

// A keyboard on the JACK graph: a client with one MIDI output that sends the messages the test
// queues, one message or one chord of up to four per period.
class JackKeyboard final : public sonnarius::platform::JackClientHandler {
public:
    explicit JackKeyboard(std::string name = "test-keyboard") : name_(std::move(name)) {}
    bool start() {
        sonnarius::platform::JackOpenResult opened = sonnarius::platform::JackClient::open(name_);
        client_ = std::move(opened.client);
        if (client_ == nullptr) return false;
        port_ = client_->registerMidiOutput("keys");
        return port_ != nullptr && client_->setHandler(this) && client_->activate();
    }
    ~JackKeyboard() override {
        if (client_ != nullptr) client_->deactivate();
    }
    // Status, key and velocity of one message; the next period sends it.
    void send(std::uint8_t status, std::uint8_t key, std::uint8_t velocity) { send({{status, key, velocity}}); }
    // Up to four messages, all in the next period's buffer: when one of them reached the player, all
    // of them did.
    void send(const std::vector<std::array<std::uint8_t, 3>>& messages) {
        for (std::size_t i = 0; i < chord_.size(); ++i) {
            const std::uint32_t packed = i < messages.size() ? 0x1000000u | (std::uint32_t{messages[i][0]} << 16) |
                                                                   (std::uint32_t{messages[i][1]} << 8) | messages[i][2]
                                                             : 0u;
            chord_[i].store(packed, std::memory_order_relaxed);
        }
        pending_.store(true, std::memory_order_release);
    }
    bool sent() const { return !pending_.load(std::memory_order_acquire); }
    void process(std::uint32_t frames) noexcept override {
        void* buffer = client_->portBuffer(port_, frames);
        sonnarius::platform::JackClient::clearMidi(buffer);
        if (!pending_.load(std::memory_order_acquire)) return;
        for (const auto& slot : chord_) {
            const std::uint32_t message = slot.load(std::memory_order_relaxed);
            if (message == 0) continue;
            const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(message >> 16),
                                           static_cast<std::uint8_t>(message >> 8), static_cast<std::uint8_t>(message)};
            sonnarius::platform::JackClient::writeMidi(buffer, 0, bytes, 3);
        }
        pending_.store(false, std::memory_order_release);
    }

private:
    std::string name_;
    std::unique_ptr<sonnarius::platform::JackClient> client_;
    sonnarius::platform::JackPortHandle port_ = nullptr;
    std::array<std::atomic<std::uint32_t>, 4> chord_{};
    std::atomic<bool> pending_{false};
};

// The same organ without its blower and action noises, so that only pipes sound.
class QuietPlayerRun : public PlayerRun {
protected:
    static void SetUpTestSuite() { writeOrgan(false); }
};

// The player in play mode on JACK: a key from another client sounds in the recording, which is
// silent until the key comes.
TEST_F(QuietPlayerRun, AKeyFromAJackClientSoundsInAPlayingRun) {
    sonnarius::audio::testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    // The keyboard is there before the player starts: the player connects its first MIDI source.
    JackKeyboard keyboard;
    ASSERT_TRUE(keyboard.start());
    const std::filesystem::path take = work_.path() / "take.wav";
    std::vector<std::string> args =
        line("asio", "play", {"asiodriver=JACK", "asiowarmup=0", "record=" + take.string()});
    args[0] = sonnarius::build_tree::perfHost;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, work_.path().c_str());
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    sonnarius::fixtures::ChildProcess host(pid);

    // The recording grows in real time on the dummy server, beside its path until the run ends;
    // each step waits for it to pass a size.
    constexpr std::uintmax_t kFrameBytes = 8;
    const auto grownPast = [&](std::uintmax_t bytes) {
        std::uintmax_t size = 0;
        return host.pollWhileRunning([&] { return (size = sonnarius::fixtures::growingSize(take)) > bytes; })
                   ? size
                   : std::uintmax_t{0};
    };
    // On a busy machine the keyboard's client can miss periods while the player's runs: each
    // message is waited out until the keyboard has sent it, so the key-up never replaces a key-down
    // still queued, and the time the key sounds counts from its sending.
    const auto sendAndWait = [&](std::uint8_t status, std::uint8_t key, std::uint8_t velocity) {
        keyboard.send(status, key, velocity);
        return sonnarius::fixtures::pollUntil([&] { return keyboard.sent(); });
    };
    // Whether the recording so far sounds after byte `from`.
    const auto soundsAfter = [&](std::uintmax_t from) { return recordingPeakFrom(take, from) > 0.01f; };
    // The default MIDI map gives channel 0 the first manual with stops: Great, the only one here.
    std::uintmax_t beforeKey = grownPast(44 + kFrameBytes * 4800);
    EXPECT_GT(beforeKey, 0u) << "the recording did not start";
    if (beforeKey > 0) {
        beforeKey = 44 + (beforeKey - 44) / kFrameBytes * kFrameBytes;
        // A message the keyboard's client sends in a period the dummy server runs late on a busy
        // machine can miss the player: the key goes again until the recording sounds (each time
        // after a tenth of a second more has been recorded without it).
        bool sounded = false;
        sonnarius::fixtures::pollUntil([&] {
            // A key not sent, or a recording that no longer grows, ends the tries.
            if (!sendAndWait(0x90, 60, 100) || grownPast(grownPast(0) + kFrameBytes * 4800) == 0) return true;
            sounded = soundsAfter(beforeKey);
            return sounded;
        });
        EXPECT_TRUE(sounded) << "the key never sounded";
        const std::uintmax_t atKey = grownPast(0);
        EXPECT_GT(grownPast(atKey + kFrameBytes * 14400), 0u);
        EXPECT_TRUE(sendAndWait(0x80, 60, 0)) << "the keyboard's client never sent the key's release";
        const std::uintmax_t afterKey = grownPast(0);
        EXPECT_GT(grownPast(afterKey + kFrameBytes * 4800), 0u);
    }
    EXPECT_EQ(host.stop(), 0);
    const std::string startLog = readWholeFile(work_.path() / "SonnariusStart_v140.log");
    EXPECT_NE(startLog.find("MIDI 0: test-keyboard:keys"), std::string::npos) << startLog;
    ASSERT_GT(beforeKey, 0u) << startLog;

    // Whatever was written before the key was sent was rendered before it: silence.
    const std::vector<float> recorded = recording();
    const std::size_t keySample = static_cast<std::size_t>((beforeKey - 44) / 4);
    ASSERT_GT(recorded.size(), keySample);
    float peakBefore = 0, peakAfter = 0;
    for (std::size_t i = 0; i < keySample; ++i) peakBefore = std::max(peakBefore, std::fabs(recorded[i]));
    for (std::size_t i = keySample; i < recorded.size(); ++i) peakAfter = std::max(peakAfter, std::fabs(recorded[i]));
    std::size_t firstSound = 0;
    while (firstSound < recorded.size() && recorded[firstSound] == 0.0f) ++firstSound;
    EXPECT_EQ(peakBefore, 0.0f) << "first sound at sample " << firstSound << ", key sent at sample " << keySample;
    EXPECT_GT(peakAfter, 0.01f) << startLog;
}


// A keyboard on the JACK graph goes away (its client ends, as a sequencer killed mid-note does)
// while its key sounds: the player lets go of the key, so the recording falls silent, and says once,
// on the status line and in the start log, which input went away. Before, the note sounded for
// the rest of the run and nothing was said.
TEST_F(QuietPlayerRun, AKeyboardThatLeavesWithAKeyDownLetsItGoAndSaysSo) {
    sonnarius::audio::testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    auto keyboard = std::make_unique<JackKeyboard>();
    ASSERT_TRUE(keyboard->start());
    const std::filesystem::path take = work_.path() / "take.wav";
    std::atomic<int> exitCode{-1};
    std::thread player([&] {
        exitCode = run(line("asio", "play", {"asiodriver=JACK", "asiowarmup=0", "record=" + take.string()}));
    });
    constexpr std::uintmax_t kFrameBytes = 8;
    // The recording's size once it has passed `bytes`; 0 at the deadline or the run's end.
    const auto grownPast = [&](std::uintmax_t bytes) {
        std::uintmax_t size = 0;
        sonnarius::fixtures::pollUntil(
            [&] { return (size = sonnarius::fixtures::growingSize(take)) > bytes || exitCode.load() != -1; });
        return size > bytes ? size : std::uintmax_t{0};
    };
    const auto soundsAfter = [&](std::uintmax_t from) { return recordingPeakFrom(take, from) > 0.01f; };
    const std::uintmax_t start = grownPast(44 + kFrameBytes * 4800);
    EXPECT_GT(start, 0u) << "the recording did not start";
    // A message sent in a period the dummy server runs late can miss the player: the key goes
    // down again until the recording sounds.
    bool sounded = false;
    sonnarius::fixtures::pollUntil([&] {
        if (start == 0) return true;
        keyboard->send(0x90, 60, 100);
        sonnarius::fixtures::pollUntil([&] { return keyboard->sent(); });
        if (grownPast(grownPast(0) + kFrameBytes * 4800) == 0) return true;  // the run ended
        sounded = soundsAfter(start);
        return sounded;
    });
    EXPECT_TRUE(sounded) << "the key never sounded";
    keyboard.reset();  // the keyboard's client ends with its key down
    const std::string told = "MIDI-Gerät getrennt: test-keyboard:keys";
    sonnarius::fixtures::pollUntil([&] { return window_.lastStatus() == told || exitCode.load() != -1; });
    EXPECT_EQ(window_.lastStatus(), told);
    // A second of play after the departure: the key's release tail has long ended.
    EXPECT_GT(grownPast(grownPast(0) + kFrameBytes * 48000), 0u);
    state_.runFlag.store(false);
    player.join();
    EXPECT_EQ(exitCode.load(), 0) << window_.lastStatus();
    const std::vector<float> recorded = recording();
    ASSERT_GT(recorded.size(), 2u * 24000);
    float lastHalfSecond = 0;
    for (std::size_t i = recorded.size() - 2 * 24000; i < recorded.size(); ++i)
        lastHalfSecond = std::max(lastHalfSecond, std::fabs(recorded[i]));
    EXPECT_LT(lastHalfSecond, 1e-4f) << "the key still sounds after its keyboard went away";
    const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
    const std::string line = "| MIDI input: MIDI device disconnected: test-keyboard:keys (1 held key released)";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "said once";
}

// Counts the status lines equal to one text, passing every line on.
class StatusCount final : public WindowSink {
public:
    StatusCount(WindowSink& inner, std::string text) : inner_(inner), text_(std::move(text)) {}
    void postStatus(std::string_view text) override {
        if (text == text_) count_.fetch_add(1);
        inner_.postStatus(text);
    }
    void postRegisterButton(std::size_t index) override { inner_.postRegisterButton(index); }
    bool writesMessages() const override { return inner_.writesMessages(); }
    int count() const { return count_.load(); }

private:
    WindowSink& inner_;
    std::string text_;
    std::atomic<int> count_{0};
};

// A second keyboard connected to the player's MIDI port while it plays (jack_connect), beside the
// one it opened at the start, is taken off with jack_disconnect while its key sounds, then
// connected again and its program ends mid-note: each time the player lets go of the key, so the
// recording falls silent, and says the departure once, on the status line and in the start log.
// Before, only the source opened at the start was watched: the later one's key sounded on.
TEST_F(QuietPlayerRun, AKeyboardConnectedLaterThatLeavesMidNoteLetsGoOfItsKeyEachTime) {
    sonnarius::audio::testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    JackKeyboard opened;  // the source the player opens at the start, which plays nothing
    ASSERT_TRUE(opened.start());
    const std::string told = "MIDI-Gerät getrennt: test-kbd2:keys";
    StatusCount departures(window_, told);
    environment_.window = &departures;
    const std::filesystem::path take = work_.path() / "take.wav";
    std::atomic<int> exitCode{-1};
    std::thread player([&] {
        exitCode = run(line("asio", "play", {"asiodriver=JACK", "asiowarmup=0", "record=" + take.string()}));
    });
    constexpr std::uintmax_t kFrameBytes = 8;
    // The recording's size once it has passed `bytes`; 0 at the deadline or the run's end.
    const auto grownPast = [&](std::uintmax_t bytes) {
        std::uintmax_t size = 0;
        sonnarius::fixtures::pollUntil(
            [&] { return (size = sonnarius::fixtures::growingSize(take)) > bytes || exitCode.load() != -1; });
        return size > bytes ? size : std::uintmax_t{0};
    };
    const auto peakFrom = [&](std::uintmax_t from) { return recordingPeakFrom(take, from); };
    // Presses the second keyboard's `key` until the recording sounds: a message sent before the
    // connection reached the graph, or in a period the dummy server ran late, can miss the player.
    const auto sound = [&](JackKeyboard& keyboard, std::uint8_t key) {
        const std::uintmax_t from = grownPast(0);
        bool sounded = false;
        sonnarius::fixtures::pollUntil([&] {
            if (from == 0) return true;
            keyboard.send(0x90, key, 100);
            if (!sonnarius::fixtures::pollUntil([&] { return keyboard.sent(); })) return true;
            if (grownPast(grownPast(0) + kFrameBytes * 4800) == 0) return true;  // the run ended
            sounded = peakFrom(from) > 0.01f;
            return sounded;
        });
        return sounded;
    };
    // After the departure has been said `times` times, a second of play: the key's release tail
    // has long ended, so the last half second is silent.
    const auto silentAfter = [&](int times) {
        sonnarius::fixtures::pollUntil([&] { return departures.count() >= times || exitCode.load() != -1; });
        if (departures.count() != times) return false;
        const std::uintmax_t end = grownPast(grownPast(0) + kFrameBytes * 48000);
        return end > 0 && peakFrom(end - kFrameBytes * 24000) < 1e-4f;
    };
    ASSERT_GT(grownPast(44 + kFrameBytes * 4800), 0u) << "the recording did not start";

    // A key played before the player has connected the keyboard to a port of its own beside
    // "midi_in" comes through the shared port, and its departure counts it as of no known source:
    // each connection waits for that port, as an organist's first key comes after plugging in.
    const auto ownPortConnected = [&] {
        return sonnarius::fixtures::pollUntil([&] {
            for (const std::string& port : sonnarius::audio::testing::jackConnections("test-kbd2:keys"))
                if (port.rfind("Sonnarius MIDI:midi_in_", 0) == 0) return true;
            return false;
        });
    };
    auto second = std::make_unique<JackKeyboard>("test-kbd2");
    ASSERT_TRUE(second->start());
    const std::string own = "Sonnarius MIDI:midi_in";
    ASSERT_TRUE(sonnarius::audio::testing::jackPatch(sonnarius::audio::testing::Patch::Connect, "test-kbd2:keys", own));
    ASSERT_TRUE(ownPortConnected()) << "the player gave the later keyboard no port of its own";
    EXPECT_TRUE(sound(*second, 64)) << "the later keyboard's key never sounded";
    ASSERT_TRUE(sonnarius::audio::testing::jackPatch(sonnarius::audio::testing::Patch::Disconnect, "test-kbd2:keys", own));
    EXPECT_TRUE(silentAfter(1)) << "the key still sounds after jack_disconnect; said " << departures.count();

    // The same keyboard again, its program ending with the key down.
    ASSERT_TRUE(sonnarius::audio::testing::jackPatch(sonnarius::audio::testing::Patch::Connect, "test-kbd2:keys", own));
    ASSERT_TRUE(ownPortConnected()) << "the player gave the reconnected keyboard no port of its own";
    EXPECT_TRUE(sound(*second, 65)) << "the reconnected keyboard's key never sounded";
    second.reset();
    EXPECT_TRUE(silentAfter(2)) << "the key still sounds after its program ended; said " << departures.count();

    state_.runFlag.store(false);
    player.join();
    EXPECT_EQ(exitCode.load(), 0) << window_.lastStatus();
    EXPECT_EQ(departures.count(), 2);
    const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
    const std::string said = "| MIDI input: MIDI device disconnected: test-kbd2:keys (1 held key released)";
    const std::size_t first = log.find(said);
    ASSERT_NE(first, std::string::npos) << log;
    const std::size_t again = log.find(said, first + 1);
    ASSERT_NE(again, std::string::npos) << log;
    EXPECT_EQ(log.find(said, again + 1), std::string::npos) << "said once each time: " << log;
    EXPECT_EQ(log.find("MIDI device disconnected: test-keyboard:keys"), std::string::npos) << "the opened keyboard stayed";
}

// The player as a user starts it: its own process in the work folder, playing live on the JACK
// server of JACK_DEFAULT_SERVER into take.wav (44-byte header, then float stereo), its standard
// error in stderr.txt.
class LivePlayer {
public:
    LivePlayer(std::vector<std::string> args, const std::filesystem::path& folder)
        : folder_(folder), take_(folder / "take.wav") {
        args.erase(args.begin());
        args.push_back("record=" + take_.string());
        player_ = sonnarius::fixtures::ChildProcess(
            sonnarius::fixtures::startProgram(sonnarius::build_tree::perfHost, args, {}, folder / "stderr.txt", folder));
    }
    LivePlayer(const LivePlayer&) = delete;
    LivePlayer& operator=(const LivePlayer&) = delete;

    static constexpr std::uintmax_t kFrameBytes = 8;
    // The recording's size once it has passed `bytes`; 0 at the deadline or the program's end.
    std::uintmax_t grownPast(std::uintmax_t bytes) {
        std::uintmax_t size = 0;
        return player_.pollWhileRunning([&] { return (size = sonnarius::fixtures::growingSize(take_)) > bytes; }) ? size
                                                                                                                  : 0;
    }
    // `seconds` more of the recording; its size then (0 at the deadline or the program's end).
    std::uintmax_t playFor(double seconds) {
        return grownPast(grownPast(0) + static_cast<std::uintmax_t>(seconds * 48000) * kFrameBytes);
    }
    // The loudest sample of the recording from byte `from` on.
    float peakFrom(std::uintmax_t from) const { return recordingPeakFrom(take_, from); }
    // Whether the start log holds `text`, looked for until it does (minutes at most).
    bool logSays(const std::string& text) {
        return player_.pollWhileRunning([&] { return log().find(text) != std::string::npos; });
    }

    // Ends it as Ctrl-C does; its exit code (-1: it ended otherwise).
    int end() { return player_.stop(SIGINT); }
    std::string log() const { return readWholeFile(folder_ / "SonnariusStart_v140.log"); }
    std::string err() const { return readWholeFile(folder_ / "stderr.txt"); }

private:
    std::filesystem::path folder_;
    std::filesystem::path take_;
    sonnarius::fixtures::ChildProcess player_;  // killed at the end unless a test ended it
};

// Plays `steps` on the keyboard until the recording from byte `from` on sounds (`sounding`) or its
// last half second is silent: a message the keyboard sends in a period the dummy server runs late
// can miss the player, and a key pressed or released twice is the same key.
bool playUntil(LivePlayer& player, sonnarius::audio::testing::KeyboardProcess& keyboard,
               const std::vector<std::string>& steps, bool sounding) {
    const std::uintmax_t from = player.grownPast(0);
    bool reached = false;
    sonnarius::fixtures::pollUntil([&] {
        if (from == 0) return true;
        for (const std::string& step : steps)
            if (keyboard.step(step).rfind("sent ", 0) != 0) return true;
        const std::uintmax_t end = player.playFor(sounding ? 0.1 : 1.0);
        if (end == 0) return true;
        reached = sounding ? player.peakFrom(from) > 0.01f
                           : player.peakFrom(end - LivePlayer::kFrameBytes * 24000) < 1e-4f;
        return reached;
    });
    return reached;
}

// Started on JACK with no MIDI source, the player still offers its input, says so, and a keyboard
// started afterwards is connected to it (as its docs say, with jack_connect's words), is said as it
// joins, and plays: the recording, silent until then, sounds with its key and falls silent when it
// is released. Before, the player registered no port: the connection failed with "not a valid
// port", while the status line said "(MIDI + mouse)".
TEST_F(QuietPlayerRun, AKeyboardPluggedInAfterAStartWithoutSourcesPlays) {
    sonnarius::audio::testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    LivePlayer player(line("asio", "play", {"asiodriver=JACK", "asiowarmup=0"}), work_.path());
    const std::uintmax_t started = player.grownPast(44 + LivePlayer::kFrameBytes * 4800);
    ASSERT_GT(started, 0u) << "the recording did not start: " << player.err();

    sonnarius::audio::testing::KeyboardProcess late(sonnarius::build_tree::testKeyboard, "kbdlate");
    ASSERT_TRUE(late.ready());
    EXPECT_EQ(late.step("connect Sonnarius MIDI:midi_in"), "connected Sonnarius MIDI:midi_in");
    EXPECT_TRUE(player.logSays("| MIDI input: MIDI device connected: kbdlate:keys")) << player.log();
    const std::uintmax_t beforeKey = player.grownPast(0);
    EXPECT_TRUE(playUntil(player, late, {"on 60"}, true)) << "the late keyboard's key never sounded";
    EXPECT_TRUE(playUntil(player, late, {"off 60"}, false)) << "the key still sounds after its release";
    EXPECT_EQ(player.end(), 0) << player.err();

    const std::string err = player.err();
    EXPECT_NE(err.find("MIDI input: no MIDI input device found; sources connected to Sonnarius MIDI:midi_in play "
                       "(JACK: 0 MIDI source ports; "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("status: ASIO: JACK / 48000 Hz / 256 frames (MIDI + mouse)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("status: MIDI device connected: kbdlate:keys\n"), std::string::npos) << err;
    // Whatever was recorded before the first key went out was rendered before it: silence.
    const std::vector<float> recorded = recording();
    ASSERT_GT(recorded.size(), (beforeKey - 44) / 4);
    float peakBefore = 0;
    for (std::size_t i = 0; i < (beforeKey - 44) / 4; ++i) peakBefore = std::max(peakBefore, std::fabs(recorded[i]));
    EXPECT_EQ(peakBefore, 0.0f);
}

// Two keyboards play into the player's input at once, as in a user's report: the first, there at
// the start, holds a chord; the second, connected later, holds nothing and is killed. The chord
// sounds on, and the departure names the second keyboard with no key of its own; the first
// keyboard's release then silences it. Before, both keyboards' keys were one merged group in the
// one port: killing the second stopped the first's chord, and the start log said "MIDI device
// disconnected: kbd2:keys (1 held key released)" of a key that was the first's.
TEST_F(QuietPlayerRun, AKeyboardThatLeavesNeverCutsAnothersHeldChord) {
    sonnarius::audio::testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    sonnarius::audio::testing::KeyboardProcess first(sonnarius::build_tree::testKeyboard, "kbd1");
    ASSERT_TRUE(first.ready());
    LivePlayer player(line("asio", "play", {"asiodriver=JACK", "asiowarmup=0"}), work_.path());
    ASSERT_GT(player.grownPast(44 + LivePlayer::kFrameBytes * 4800), 0u) << "the recording did not start: " << player.err();
    EXPECT_NE(player.log().find("| MIDI input: MIDI 0: kbd1:keys; "), std::string::npos) << player.log();
    sonnarius::audio::testing::KeyboardProcess second(sonnarius::build_tree::testKeyboard, "kbd2");
    ASSERT_TRUE(second.ready());
    ASSERT_EQ(second.step("connect Sonnarius MIDI:midi_in"), "connected Sonnarius MIDI:midi_in");
    // Said once its keys come through a port of its own: the input gives ports in the order sources
    // came, so the first keyboard's is in the graph by then too.
    EXPECT_TRUE(player.logSays("| MIDI input: MIDI device connected: kbd2:keys")) << player.log();

    EXPECT_TRUE(playUntil(player, first, {"on 64", "on 67"}, true)) << "the first keyboard's chord never sounded";
    second.kill();
    const std::string left = "| MIDI input: MIDI device disconnected: kbd2:keys (";
    ASSERT_TRUE(player.logSays(left)) << player.log();
    // A second of play after the departure: the chord still sounds at its end.
    const std::uintmax_t after = player.playFor(1.0);
    ASSERT_GT(after, 0u);
    EXPECT_GT(player.peakFrom(after - LivePlayer::kFrameBytes * 24000), 0.01f) << "the chord was cut with kbd2";
    EXPECT_TRUE(playUntil(player, first, {"off 64", "off 67"}, false)) << "the chord still sounds after its release";
    EXPECT_EQ(player.end(), 0) << player.err();
    const std::string log = player.log();
    EXPECT_NE(log.find(left + "no key was held)"), std::string::npos) << log;
    EXPECT_EQ(log.find(left), log.rfind(left)) << "said once";
    EXPECT_EQ(log.find("MIDI device disconnected: kbd1:keys"), std::string::npos) << "the first keyboard stayed: " << log;
}

// Two keyboards on one channel both hold key 60 and the one that pressed it first lets it go: the
// key sounds on under the other's finger until that one lets go too. Before, the first release
// stopped it. A message can miss the player in a period the dummy server runs late, so each try
// starts from silence and is judged whole (a lost message fails the try, never the test, until the
// deadline). The keyboard that keeps the key is the one the player opened, whose port the player
// reads first in a period: its press, sent before the other's release, is never taken after it.
TEST_F(QuietPlayerRun, AKeySoundsWhileAnyKeyboardHoldsIt) {
    sonnarius::audio::testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    sonnarius::audio::testing::KeyboardProcess keeper(sonnarius::build_tree::testKeyboard, "kbd1");
    ASSERT_TRUE(keeper.ready());
    LivePlayer player(line("asio", "play", {"asiodriver=JACK", "asiowarmup=0"}), work_.path());
    ASSERT_GT(player.grownPast(44 + LivePlayer::kFrameBytes * 4800), 0u)
        << "the recording did not start: " << player.err();
    sonnarius::audio::testing::KeyboardProcess leaver(sonnarius::build_tree::testKeyboard, "kbd2");
    ASSERT_TRUE(leaver.ready());
    ASSERT_EQ(leaver.step("connect Sonnarius MIDI:midi_in"), "connected Sonnarius MIDI:midi_in");
    ASSERT_TRUE(player.logSays("| MIDI input: MIDI device connected: kbd2:keys")) << player.log();

    // The last half second of `seconds` more play sounds.
    const auto endSounds = [&](double seconds) {
        const std::uintmax_t end = player.playFor(seconds);
        return end != 0 && player.peakFrom(end - LivePlayer::kFrameBytes * 24000) > 0.01f;
    };
    std::string broke;
    const bool held = sonnarius::fixtures::pollUntil(
        [&] {
            if (!playUntil(player, keeper, {"off 60"}, false))
                return broke = "the key still sounds after both released it", true;
            if (!playUntil(player, leaver, {"on 60"}, true))
                return broke = "the second keyboard's key never sounded", true;
            if (const std::string sent = keeper.step("on 60"); sent != "sent on 60 1")
                return broke = "kbd1: " + sent, true;
            // Sent again in periods of their own: one that misses the player is not the one that counts.
            for (int i = 0; i < 3; ++i)
                if (const std::string sent = leaver.step("off 60"); sent != "sent off 60 1")
                    return broke = "kbd2: " + sent, true;
            return endSounds(1.0) && endSounds(1.0) && endSounds(1.0);
        },
        std::chrono::minutes(3));
    ASSERT_EQ(broke, "");
    EXPECT_TRUE(held) << "the key stopped with one keyboard's release while the other held it";
    EXPECT_TRUE(playUntil(player, keeper, {"off 60"}, false)) << "the key still sounds after both released it";
    EXPECT_EQ(player.end(), 0) << player.err();
}

// One rank of recordings long enough to stream (2 s: only their first page is loaded at the
// start), one perspective, every twelfth note, and a piece that holds middle C for 1.5 s.
class StreamingPlayerRun : public PlayerRun {
protected:
    static void SetUpTestSuite() {
        organFolder_ = new sonnarius::fixtures::TempFolder;
        sonnarius::demo::DemoOrganOptions options;
        options.ranks = 1;
        options.perspectives = 1;
        options.noteStep = 12;
        options.noises = false;
        options.mainSeconds = 2.0;
        options.releaseSeconds = 0.1;
        options.releaseDecaySeconds = 0;
        sonnarius::fixtures::writeDemoOrgan(organFolder_->path(), options);
        sonnarius::writers::SmfTrack track;
        track.noteOn(0, 0, 60);
        track.noteOff(3 * 480, 0, 60);  // 1.5 s at 120 beats a minute
        const auto piece = sonnarius::writers::writeSmf({track}, 480);
        sonnarius::fixtures::writeWholeFile(organFolder_->path() / "demo.mid", std::string(piece.begin(), piece.end()));
    }
};

// The window's sink, which hears "Loaded ..." on the audio worker once the organ is loaded and
// before anything plays: the moment a test spoils the files the run will read from.
class AfterLoading final : public WindowSink {
public:
    AfterLoading(WindowSink& inner, std::function<void()> step) : inner_(inner), step_(std::move(step)) {}
    void postStatus(std::string_view text) override {
        if (step_ && text.rfind("Loaded ", 0) == 0) std::exchange(step_, nullptr)();
        inner_.postStatus(text);
    }
    void postRegisterButton(std::size_t index) override { inner_.postRegisterButton(index); }
    bool writesMessages() const override { return inner_.writesMessages(); }

private:
    WindowSink& inner_;
    std::function<void()> step_;
};

// What this process writes to its standard error while the object lives, as a terminal would show it.
class CapturedStandardError {
public:
    explicit CapturedStandardError(std::filesystem::path file) : file_(std::move(file)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedStandardError() { restore(); }
    std::string text() {
        restore();
        return readWholeFile(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::filesystem::path file_;
    int saved_ = -1;
};

// Recordings cut short after the start: the rank plays silence where they fail, and the summary
// counts the misses and names the file once, with its failed reads; the start log says why, once.
TEST_F(StreamingPlayerRun, RecordingsThatVanishMidRunAreCountedAndNamedOnce) {
    const auto mainFolder = organFolder_->path() / "Principal8" / "Close" / "Main";
    AfterLoading spoil(window_, [&mainFolder] {
        for (const auto& entry : std::filesystem::directory_iterator(mainFolder))
            std::filesystem::resize_file(entry.path(), 100000);  // the first page stays whole
    });
    environment_.window = &spoil;
    ASSERT_EQ(run(benchmark("wasapi", {"audiodevice=null", "wasapimode=exclusive"})), 0)
        << window_.lastStatus();
    const std::string summary = output();
    const std::string played = (mainFolder / "060.wav").string();
    const auto misses = summary.find("\nmisses: ");
    ASSERT_NE(misses, std::string::npos) << summary;
    EXPECT_GT(std::stoull(summary.substr(misses + 9)), 0u) << summary;
    const auto line = summary.find("\nunreadable sample files: 1, played as silence (");
    ASSERT_NE(line, std::string::npos) << summary;
    const std::string named = summary.substr(line, summary.find('\n', line + 1) - line);
    EXPECT_NE(named.find(" failed reads): " + played), std::string::npos) << named;
    const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
    const std::string told = "| Sample file " + played + " could not be read (it changed size since it was loaded";
    EXPECT_NE(log.find(told), std::string::npos) << log;
    EXPECT_EQ(log.find(told), log.rfind(told));
    // The run played on: the piece and the plan's tail are recorded whole.
    EXPECT_EQ(recording().size(), 2u * 48000 * 13 / 2);
}

// Recordings replaced by other files of the same size after the start (a re-synced or unpacked
// organ moved over the one that plays): their bytes are never played. The rank plays silence where
// its pages are read from the file, the summary names the file once, and the start log says why.
// (A suite of its own: its organ is written afresh, not the one the test above cut short.)
class ReplacedRecordingsPlayerRun : public StreamingPlayerRun {};

TEST_F(ReplacedRecordingsPlayerRun, RecordingsReplacedMidRunPlaySilenceAndAreNamedOnce) {
    const auto mainFolder = organFolder_->path() / "Principal8" / "Close" / "Main";
    const std::string played = (mainFolder / "060.wav").string();
    AfterLoading spoil(window_, [&mainFolder] {
        for (const auto& entry : std::filesystem::directory_iterator(mainFolder)) {
            // The same header, and loud noise where the audio was.
            std::string bytes = readWholeFile(entry.path());
            std::uint32_t state = 12345;
            for (std::size_t i = 200; i < bytes.size(); ++i) {
                state = state * 1103515245u + 12345u;
                bytes[i] = static_cast<char>(state >> 24);
            }
            const auto other = entry.path().string() + ".new";
            sonnarius::fixtures::writeWholeFile(other, bytes);
            std::filesystem::rename(other, entry.path());
        }
    });
    environment_.window = &spoil;
    ASSERT_EQ(run(benchmark("wasapi", {"audiodevice=null", "wasapimode=exclusive"})), 0) << window_.lastStatus();
    const std::string summary = output();
    const auto line = summary.find("\nunreadable sample files: 1, played as silence (");
    ASSERT_NE(line, std::string::npos) << summary;
    const std::string named = summary.substr(line, summary.find('\n', line + 1) - line);
    EXPECT_NE(named.find(" failed reads): " + played), std::string::npos) << named;
    const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
    const std::string told =
        "| Sample file " + played + " could not be read (it was replaced by another file since it was loaded)";
    EXPECT_NE(log.find(told), std::string::npos) << log;
    EXPECT_EQ(log.find(told), log.rfind(told));
    // From its second page on (0.34 s) to the key's release (1.5 s) the pipe is silent: none of
    // the other file's noise came out.
    const std::vector<float> take = recording();
    ASSERT_EQ(take.size(), 2u * 48000 * 13 / 2);
    float loudest = 0;
    for (std::size_t i = 2 * 24000; i < 2 * 70000; ++i) loudest = std::max(loudest, std::fabs(take[i]));
    EXPECT_LT(loudest, 1e-3f);
}

// A noise recording that is a FIFO: that noise is left out, said on the terminal and in the start
// log naming the file and what it is, and the organ plays on without it.
class NoiseFifoPlayerRun : public PlayerRun {
protected:
    static void SetUpTestSuite() { writeOrgan(true); }
};

TEST_F(NoiseFifoPlayerRun, ANoiseRecordingThatIsAFifoIsNamedOnTheTerminal) {
    const auto blower = organFolder_->path() / "noises" / "blower.wav";
    std::filesystem::remove(blower);
    ASSERT_EQ(::mkfifo(blower.c_str(), 0600), 0);
    std::string err;
    {
        CapturedStandardError captured(work_.path() / "stderr.txt");
        ASSERT_EQ(run(benchmark("wasapi", {"audiodevice=null", "wasapimode=exclusive"})), 0) << window_.lastStatus();
        err = captured.text();
    }
    const std::string said = "the noise recording " + blower.string() +
                             " is a FIFO, not a regular file (the organ's other noises play)";
    const std::size_t line = err.find("Noise left out: blower / on / ");
    ASSERT_NE(line, std::string::npos) << err;
    EXPECT_EQ(err.find(said + "\n"), err.find('\n', line) - said.size()) << err;
    EXPECT_EQ(err.find(said), err.rfind(said)) << err;
    const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
    EXPECT_NE(log.find(said), std::string::npos) << log;
    EXPECT_NE(log.find("| Noise left out: blower / on / "), std::string::npos) << log;
    EXPECT_EQ(recording().size(), 2u * 48000 * 13 / 2);
}

// The JACK server stops while the player loads (a user closing the JACK control panel): the run
// ends with the reason (exit code 1), which begins as the output's own reason does when the server
// goes while it plays, so the load-test launcher knows a lost server. The MIDI input's JACK client
// of the stopped server is left as it is: closing it crashed the library (a segmentation fault at
// the end of the run, after "Configured ASIO driver is not available: JACK").
TEST_F(PlayerRun, AJackServerThatStopsWhileTheOrganLoadsEndsTheRunWithTheReason) {
    auto server = std::make_unique<sonnarius::audio::testing::JackDummyServer>(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(*server);
    const std::string name = server->name();
    // The server's fixture clears JACK_DEFAULT_SERVER when it stops it; the player's environment
    // keeps naming the server, as a user's does.
    const sonnarius::fixtures::ScopedEnv named("JACK_DEFAULT_SERVER", name.c_str());
    // The terminal of a run without a window.
    LogWindowSink terminal;
    AfterLoading stopServer(terminal, [&server, &name] {
        server.reset();
        ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    });
    environment_.window = &stopServer;
    // The MIDI input joins the server too (it lists the JACK clients' MIDI ports).
    CapturedStandardError said(work_.path() / "stderr.txt");
    ASSERT_EQ(run(line("asio", "play", {"asiodriver=JACK", "record=" + (work_.path() / "take.wav").string()})), 1);
    const std::string shown = said.text();
    const std::string reason = "the audio server stopped: no JACK server named \"" + name +
                               "\" (JACK_DEFAULT_SERVER) runs any more (it ran when the player started)";
    EXPECT_EQ(terminal.lastStatus(), "ERROR: " + reason);
    // Said once on the terminal: the status line's "ERROR: ..." was printed again on a line of its own.
    EXPECT_NE(shown.find("status: ERROR: " + reason + "\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(reason), shown.rfind(reason)) << shown;
    const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
    EXPECT_NE(log.find("| MIDI input: "), std::string::npos) << log;
    EXPECT_NE(log.find(reason), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(work_.path() / "take.wav"));
}

}  // namespace

namespace {

// The player as a user starts it, with its settings and caches in `work` and SIGPIPE's default
// action (a child keeps an ignored signal ignored, which would hide what the program does itself).
sonnarius::fixtures::ProgramRun runPlayerProgram(std::vector<std::string> args, const std::filesystem::path& work,
                                                 const std::filesystem::path& referenceRoot = {}) {
    args.erase(args.begin());
    args.push_back("window=0");
    struct sigaction previous {
    }, fallback{};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &fallback, &previous);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t mask;
    ::pthread_sigmask(SIG_UNBLOCK, &pipeSignal, &mask);
    const sonnarius::fixtures::ProgramRun run =
        sonnarius::fixtures::runProgram(sonnarius::build_tree::perfHost, args,
                                        {{"APPDATA", (work / "settings").string()},
                                         {"XDG_CACHE_HOME", (work / "cache").string()},
                                         {"SONNARIUS_REFERENCE_ROOT",
                                          referenceRoot.empty() ? std::optional<std::string>()
                                                                : std::optional<std::string>(referenceRoot.string())},
                                         {"SONNARIUS_REFERENCE_IXTAL", std::nullopt}});
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    return run;
}

// The player started as a user starts it, in the background in `work`, standard error into
// err.txt and standard output into `output`.
pid_t startPlayerProgram(std::vector<std::string> args, const std::filesystem::path& work,
                         const std::filesystem::path& output = "/dev/null") {
    args.erase(args.begin());
    args.push_back("window=0");
    return sonnarius::fixtures::startProgram(sonnarius::build_tree::perfHost, args,
                                             {{"APPDATA", (work / "settings").string()},
                                              {"XDG_CACHE_HOME", (work / "cache").string()},
                                              {"SONNARIUS_REFERENCE_ROOT", std::nullopt},
                                              {"SONNARIUS_REFERENCE_IXTAL", std::nullopt}},
                                             work / "err.txt", work, output);
}

// Held inside JACK's client open, which never returns (as the library's does when a client killed
// during its set-up left the metadata database locked), the player said nothing and took no signal
// for minutes: Ctrl-C twice left it where it was. Now it says after a few seconds what it waits
// for, and the second Ctrl-C ends it at once, naming the wait on the terminal and in the start log.
TEST_F(PlayerRun, CtrlCTwiceEndsAStartHeldInsideJacksClientOpen) {
    std::vector<std::string> args = line("asio", "play", {"asiodriver=JACK"});
    args.erase(args.begin());
    args.push_back("window=0");
    auto environment =
        sonnarius::audio::testing::hangingJackEnvironment(sonnarius::build_tree::hangingJack, work_.path());
    environment["APPDATA"] = (work_.path() / "settings").string();
    environment["XDG_CACHE_HOME"] = (work_.path() / "cache").string();
    environment["SONNARIUS_REFERENCE_ROOT"] = std::nullopt;
    sonnarius::fixtures::ChildProcess player(sonnarius::fixtures::startProgram(
        sonnarius::build_tree::perfHost, args, environment, work_.path() / "err.txt", work_.path()));
    ASSERT_TRUE(player.started());
    const auto end = sonnarius::audio::testing::endWithTwoInterrupts(player, work_.path() / "err.txt");
    EXPECT_EQ(sonnarius::audio::testing::endedAtOnceNamingTheWait(end), "");
    const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
    EXPECT_NE(log.find("waiting for the JACK server 'sonnarius-hanging' to answer"), std::string::npos) << log;
    EXPECT_NE(log.find("signal 2 again: the process ends at once"), std::string::npos) << log;
}

// A played run whose standard output is a pipe whose reader left: Ctrl-C ends it, its summary cannot
// be written, which it says, and it ends with exit code 1. It died of SIGPIPE as it returned: the
// JACK library's open of the MIDI input's client blocks SIGPIPE in the thread that asks, the failed
// write left one pending, and the signals' owner put SIGPIPE's default back as main ended.
TEST_F(PlayerRun, APlayedRunWhoseSummaryPipeLostItsReaderEndsWithOne) {
    std::vector<std::string> args =
        line("wasapi", "play", {"audiodevice=null", "wasapimode=exclusive", "window=0"});
    args.erase(args.begin());
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    sonnarius::fixtures::ChildProcess player(sonnarius::fixtures::startProgramUnder(
        sonnarius::fixtures::StartConditions{}, sonnarius::build_tree::perfHost, args,
        {{"APPDATA", (work_.path() / "settings").string()},
         {"XDG_CACHE_HOME", (work_.path() / "cache").string()},
         {"SONNARIUS_REFERENCE_ROOT", std::nullopt},
         {"JACK_DEFAULT_SERVER", "sonnarius-none"}},
        work_.path() / "err.txt", work_.path(), "/proc/self/fd/" + std::to_string(ends[1])));
    ::close(ends[1]);
    ASSERT_TRUE(player.started());
    const auto err = work_.path() / "err.txt";
    ASSERT_TRUE(player.pollWhileRunning([&] {
        return std::filesystem::exists(err) && readWholeFile(err).find("status: Audio: ") != std::string::npos;
    })) << readWholeFile(err);
    ::kill(player.pid(), SIGINT);
    const int code = player.wait();
    const std::string said = readWholeFile(err);
    EXPECT_EQ(player.endingSignal(), 0) << said;
    EXPECT_EQ(code, 1) << said;
    EXPECT_NE(said.find("SonnariusPerfHost: the result could not be written to standard output (Broken pipe)"),
              std::string::npos)
        << said;
}

// Ctrl-C while the start's JACK probe waits for its client's close, which the server never answers
// (a stand-in library holds the close): the start stops there, saying so, before anything loads or
// the MIDI input is looked for. It went on for 25 s, waited for the close left behind, said "JACK:
// no server runs" of the server that ran and loaded the organ before it took the signal.
TEST_F(PlayerRun, ASignalStopsTheStartInsideItsJackProbeWithItsReason) {
    sonnarius::audio::testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    std::vector<std::string> args = line("asio", "play", {"asiodriver=JACK"});
    args.erase(args.begin());
    args.push_back("window=0");
    auto environment =
        sonnarius::audio::testing::hangingJackEnvironment(sonnarius::build_tree::hangingJackClose, work_.path());
    environment["JACK_DEFAULT_SERVER"] = server.name();
    environment["APPDATA"] = (work_.path() / "settings").string();
    environment["XDG_CACHE_HOME"] = (work_.path() / "cache").string();
    environment["SONNARIUS_REFERENCE_ROOT"] = std::nullopt;
    sonnarius::fixtures::ChildProcess player(sonnarius::fixtures::startProgram(
        sonnarius::build_tree::perfHost, args, environment, work_.path() / "err.txt", work_.path()));
    ASSERT_TRUE(player.started());
    ASSERT_TRUE(player.pollWhileRunning([&] { return std::filesystem::exists(work_.path() / "held-call.mark"); }))
        << readWholeFile(work_.path() / "err.txt");
    ::kill(player.pid(), SIGINT);
    EXPECT_EQ(player.wait(), 1);
    const std::string err = readWholeFile(work_.path() / "err.txt");
    const std::string stopped = "start stopped: ended by signal 2 (Interrupt) before the organ loaded\n";
    EXPECT_NE(err.find(stopped), std::string::npos) << err;
    for (const char* after : {"MIDI input:", "no server runs", "Loading rank"})
        EXPECT_EQ(err.find(after), std::string::npos) << after << "\n" << err;
    EXPECT_NE(readWholeFile(work_.path() / "SonnariusStart_v140.log").find(stopped.substr(0, stopped.size() - 1)),
              std::string::npos);
}

// A record= FIFO that no program reads is refused by name before anything loads: the player used
// to load the organ, show its status line and then wait on the FIFO's open for ever.
TEST_F(PlayerRun, ARecordingFifoNobodyReadsIsRefusedBeforeLoading) {
    const auto fifo = work_.path() / "take.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(run(line("wasapi", "play", {"audiodevice=null", "wasapimode=exclusive", "record=" + fifo.string()})), 1);
    ASSERT_EQ(prompter_.errors.size(), 1u);
    EXPECT_EQ(prompter_.errors[0],
              "Invalid argument: record=" + fifo.string() + ": cannot write " + fifo.string() + ": no program reads this FIFO");
    const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
    EXPECT_EQ(log.find("audio worker started"), std::string::npos) << "loaded first\n" << log;
}

// The first termination signal ends a run whose recording waits on a pipe whose reader stopped
// reading: the write gives up, the summary is printed and the recording is said to have failed.
// The first signal was logged and ignored; only a second one ended the process, at once.
TEST_F(PlayerRun, TheFirstSignalEndsARunWhoseRecordingPipeIsNotRead) {
    const auto fifo = work_.path() / "take.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader opens the FIFO and never reads.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    const auto held = [reader] {
        int bytes = 0;
        return ::ioctl(reader, FIONREAD, &bytes) == 0 ? bytes : 0;
    };
    const pid_t pid = startPlayerProgram(
        line("wasapi", "play", {"audiodevice=null", "wasapimode=exclusive", "record=" + fifo.string()}), work_.path(),
        work_.path() / "summary.txt");
    ASSERT_GT(pid, 0);
    // Full (less room than a block of 2 KiB left, and nothing more taken): the recorder's writes
    // wait on the reader from here on.
    int last = -1;
    const bool full = sonnarius::fixtures::pollUntil(
        [&] {
            const int now = held();
            return now > capacity - 4096 && std::exchange(last, now) == now;
        },
        sonnarius::fixtures::kPatience, std::chrono::milliseconds(50));
    ASSERT_TRUE(full) << readWholeFile(work_.path() / "err.txt");
    ::kill(pid, SIGTERM);
    const int code = sonnarius::fixtures::waitForProgram(pid, std::chrono::minutes(5));
    ::close(reader);
    const std::string err = readWholeFile(work_.path() / "err.txt");
    EXPECT_EQ(code, 1) << err;
    EXPECT_NE(err.find("recording " + fifo.string() +
                       ": WAV recording write failed: the program reading it took nothing since this program was "
                       "asked to end"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("again"), std::string::npos) << err;
    EXPECT_NE(readWholeFile(work_.path() / "summary.txt").find("\nplayed seconds: "), std::string::npos);
}

// A termination signal ends a run whose standard error or output takes nothing (a pipe whose
// reader stopped reading, a terminal stopped as Ctrl-S stops it) through its shutdown: its take under
// its name, its summary, and a result standard output could not take said and failing the run. The
// thread that writes the piece's "piece:" lines waited in its write for ever: the signals (a second
// one too, whose words went to standard error first) were never acted on, only SIGKILL ended the
// player, and the take stayed under its temporary name.
TEST_F(PlayerRun, ASignalEndsARunWhoseStandardErrorOrOutputTakesNothing) {
    using sonnarius::fixtures::StalledOutput;
    const struct {
        const char* name;
        StalledOutput::Kind kind;
        bool error;  // standard error stalls; else standard output
    } cases[] = {{"standard error into a pipe nobody reads", StalledOutput::Kind::pipe, true},
                 {"standard error on a terminal stopped as Ctrl-S stops it", StalledOutput::Kind::terminal, true},
                 {"standard output into a pipe nobody reads", StalledOutput::Kind::pipe, false}};
    const auto take = work_.path() / "take.wav";
    constexpr std::uintmax_t kSecondBytes = 8 * 48000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(take);
        StalledOutput stalled(c.kind);
        // The whole demo piece (32 s), which says how far it played every 5 s on standard error.
        std::vector<std::string> args =
            line("wasapi", "midionly",
                 {"audiodevice=null", "wasapimode=exclusive", "midibench=" + (organFolder_->path() / "demo.mid").string(),
                  "speed=1", "record=" + take.string(), "window=0"});
        args.erase(args.begin());
        const auto summary = work_.path() / "summary.txt";
        const auto errors = work_.path() / "err.txt";
        const pid_t pid = sonnarius::fixtures::startProgram(
            sonnarius::build_tree::perfHost, args,
            {{"APPDATA", (work_.path() / "settings").string()},
             {"XDG_CACHE_HOME", (work_.path() / "cache").string()},
             {"SONNARIUS_REFERENCE_ROOT", std::nullopt},
             {"SONNARIUS_REFERENCE_IXTAL", std::nullopt}},
            c.error ? stalled.path() : errors.string(), work_.path(), c.error ? summary.string() : stalled.path());
        ASSERT_GT(pid, 0);
        // Standard output takes the load report and the summary at the end only.
        if (!c.error) stalled.stall();
        const auto recorded = [&](std::uintmax_t bytes) {
            return sonnarius::fixtures::pollUntil([&] {
                stalled.drain();
                return sonnarius::fixtures::growingSize(take) >= bytes;
            });
        };
        ASSERT_TRUE(recorded(kWavHeaderBytes + 1)) << stalled.read() << readWholeFile(errors);
        if (c.error) {
            stalled.stall();
            // The piece's line after its first 5 s is due once the take holds 6 s: from then on it
            // waits on standard error.
            ASSERT_TRUE(recorded(kWavHeaderBytes + 6 * kSecondBytes)) << stalled.read();
        }
        ::kill(pid, SIGTERM);
        const int code = sonnarius::fixtures::waitForProgram(pid, std::chrono::minutes(5));
        EXPECT_TRUE(std::filesystem::is_regular_file(take));
        EXPECT_TRUE(sonnarius::fixtures::temporariesOf(take).empty());
        const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
        EXPECT_NE(log.find("signal 15: the run ends"), std::string::npos) << log;
        EXPECT_EQ(log.find("again"), std::string::npos) << log;
        // Ended before the piece's end, the benchmark has no table: an output not written (exit 1).
        EXPECT_NE(log.find(": the run ended before the piece's end ("), std::string::npos) << log;
        if (c.error) {
            EXPECT_EQ(code, 1) << log;
            EXPECT_NE(readWholeFile(summary).find("\nplayed seconds: "), std::string::npos) << readWholeFile(summary);
            EXPECT_NE(log.find(" bytes not written (its reader took nothing once the run was asked to end)"),
                      std::string::npos)
                << log;
        } else {
            const std::string err = readWholeFile(errors);
            EXPECT_EQ(code, 1) << err;
            EXPECT_NE(err.find("SonnariusPerfHost: the result could not be written to standard output (its reader "
                               "took nothing once the program was asked to end; "),
                      std::string::npos)
                << err;
        }
    }
}

// mididsp=compare runs the player as its child, in a process group of its own: killed outright
// (SIGKILL), the comparing player takes its child with it, which ends through its own shutdown, its
// take under its name. The child played and recorded on, out of Ctrl-C's reach. The system sends the
// child its parent's end once for each thread of the dying parent that passes it on, which the child
// took as a second signal and ended at once, its take left under a temporary name (3 runs of 6 on
// one processor): a parent's end is one ending, however often it is sent (here three times more).
TEST_F(PlayerRun, AComparisonsRunEndsWithTheProgramThatStartedIt) {
    const auto take = work_.path() / "take.wav";
    const auto normalTake = work_.path() / "take_normal.wav";
    std::vector<std::string> args =
        line("wasapi", "play", {"audiodevice=null", "wasapimode=exclusive", "record=" + take.string()});
    args.erase(std::find(args.begin(), args.end(), "mididsp=normal"));
    args.push_back("mididsp=compare");
    const pid_t pid = startPlayerProgram(args, work_.path(), work_.path() / "summary.txt");
    ASSERT_GT(pid, 0);
    // Its child plays once the child's take grows.
    sonnarius::fixtures::pollUntil([&] { return sonnarius::fixtures::growingSize(normalTake) > kWavHeaderBytes; });
    ASSERT_GT(sonnarius::fixtures::growingSize(normalTake), kWavHeaderBytes) << readWholeFile(work_.path() / "err.txt");
    const std::string children =
        readWholeFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    const pid_t child = static_cast<pid_t>(std::atol(children.c_str()));
    ASSERT_GT(child, 0) << children;
    ::kill(pid, SIGKILL);
    EXPECT_EQ(sonnarius::fixtures::waitForProgram(pid, std::chrono::minutes(5)), -1);
    for (int again = 0; again < 3; ++again) ::kill(child, sonnarius::platform::parentEndedSignal());
    // Ended: gone, or a zombie nobody reaps.
    const auto ended = [child] {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const std::size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
    };
    const bool childEnded = sonnarius::fixtures::pollUntil(ended);
    if (!childEnded) ::kill(child, SIGKILL);
    EXPECT_TRUE(childEnded) << "the comparison's run outlived the program that started it";
    const std::string err = readWholeFile(work_.path() / "err.txt");
    EXPECT_EQ(err.find("again: the process ends at once"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_regular_file(normalTake)) << err;
    EXPECT_TRUE(sonnarius::fixtures::temporariesOf(normalTake).empty());
    EXPECT_FALSE(std::filesystem::exists(work_.path() / "take_full.wav"));
}

// A recording is whole under its temporary name however the run ends: its header's sizes follow
// the data as it is written, so a run killed outright (SIGKILL, as a machine that stops) leaves a
// file whose header says how much it holds. It said 0 bytes of audio until the run's end.
TEST_F(PlayerRun, ATakeKilledMidRunIsReadableWhole) {
    const auto take = work_.path() / "take.wav";
    const pid_t pid = startPlayerProgram(
        line("wasapi", "play", {"audiodevice=null", "wasapimode=exclusive", "record=" + take.string()}), work_.path());
    ASSERT_GT(pid, 0);
    // A second of audio at least (8 bytes a frame at 48 kHz).
    sonnarius::fixtures::pollUntil([&] { return sonnarius::fixtures::growingSize(take) >= 400000; });
    const std::filesystem::path growing = sonnarius::fixtures::growingFileOf(take);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(sonnarius::fixtures::waitForProgram(pid, std::chrono::minutes(5)), -1);
    ASSERT_FALSE(growing.empty()) << readWholeFile(work_.path() / "err.txt");
    const std::string wav = readWholeFile(growing);
    ASSERT_GE(wav.size(), 400000u);
    std::uint32_t riff = 0, data = 0;
    std::memcpy(&riff, wav.data() + 4, 4);
    std::memcpy(&data, wav.data() + 40, 4);
    EXPECT_EQ(riff, data + 36);
    EXPECT_EQ(data % 8, 0u);
    EXPECT_LE(data, wav.size() - 44);
    // The sizes lag the data by what the writer had not yet flushed, at most the recorder's ring.
    EXPECT_LE(wav.size() - 44 - data, kRecorderSlots * kRecorderSlotFrames * 8) << data << " of " << wav.size();
    EXPECT_GT(data, 0u);
}

// Ctrl-C twice ends the player at once (here SIGINT and SIGTERM reach it together: both wait while
// it is stopped), its take whole under its temporary name, and the ending says where it lies. The
// next run with the same record= keeps that take under a name of its own, says so, and records its
// own in the path's place. Before, nothing named the take and the next run deleted it as what a
// stopped run left ("removed what a stopped run left while writing …/take.wav: … (4.6 MB)").
TEST_F(PlayerRun, ATakeEndedAtOnceIsNamedAndKeptByTheNextRun) {
    const auto take = work_.path() / "take.wav";
    const auto args = line("wasapi", "play", {"audiodevice=null", "wasapimode=exclusive", "record=" + take.string()});
    const auto err = [this] { return readWholeFile(work_.path() / "err.txt"); };
    sonnarius::fixtures::ChildProcess first(startPlayerProgram(args, work_.path()));
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.pollWhileRunning([&] { return sonnarius::fixtures::growingSize(take) >= 100000; })) << err();
    const std::filesystem::path growing = sonnarius::fixtures::growingFileOf(take);
    ::kill(first.pid(), SIGSTOP);
    ::kill(first.pid(), SIGINT);
    ::kill(first.pid(), SIGTERM);
    ::kill(first.pid(), SIGCONT);
    EXPECT_EQ(first.wait(), 1) << err();
    const std::string ended = err();
    EXPECT_NE(ended.find(" again: the process ends at once\nrecording " + take.string() +
                         " is not finished: what was written lies whole in " + growing.string() +
                         ", which the next run that writes " + take.string() + " keeps under a name of its own\n"),
              std::string::npos)
        << ended;
    EXPECT_FALSE(std::filesystem::exists(take));
    const std::string left = readWholeFile(growing);
    ASSERT_GE(left.size(), 100000u);
    std::uint32_t riff = 0, data = 0;
    std::memcpy(&riff, left.data() + 4, 4);
    std::memcpy(&data, left.data() + 40, 4);
    EXPECT_EQ(riff, data + 36);
    EXPECT_GT(data, 0u);
    EXPECT_LE(data, left.size() - kWavHeaderBytes);

    sonnarius::fixtures::ChildProcess second(startPlayerProgram(args, work_.path()));
    ASSERT_TRUE(second.pollWhileRunning([&] {
        const auto now = sonnarius::fixtures::temporariesOf(take);
        return now.size() == 1 && now[0] != growing && std::filesystem::file_size(now[0]) > kWavHeaderBytes;
    })) << err();
    EXPECT_EQ(second.stop(SIGTERM), 0) << err();
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(work_.path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("take.") && name.ends_with(".wav") && name != "take.wav") kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u) << err();
    EXPECT_EQ(readWholeFile(kept[0]), left);
    EXPECT_NE(err().find("kept the whole recording a stopped run left while writing " + take.string() + ": " +
                         growing.filename().string() + ", now " + kept[0].string() + " ("),
              std::string::npos)
        << err();
    EXPECT_GT(recording().size(), 0u);
    EXPECT_TRUE(sonnarius::fixtures::temporariesOf(take).empty());
}

// A result that could not be written on standard output (a full device) is said on standard error
// and fails the run: the benchmark's summary was lost without a word and the player ended with 0.
TEST_F(PlayerRun, ASummaryStandardOutputCannotTakeFailsTheRun) {
    std::vector<std::string> args = benchmark("wasapi", {"audiodevice=null", "wasapimode=exclusive"});
    args.back() = "midiend=0.5";  // no recording
    const pid_t pid = startPlayerProgram(args, work_.path(), "/dev/full");
    ASSERT_GT(pid, 0);
    const int code = sonnarius::fixtures::waitForProgram(pid, std::chrono::minutes(10));
    const std::string err = readWholeFile(work_.path() / "err.txt");
    EXPECT_EQ(code, 1) << err;
    EXPECT_NE(err.find("SonnariusPerfHost: the result could not be written to standard output"), std::string::npos)
        << err;
}

// A recording into a pipe whose reader leaves fails as a write, in midionly as in play: the run
// plays to its end, says the recording failed, prints its summary and ends with exit code 1. (The
// JACK library blocked SIGPIPE in a thread that looked for MIDI inputs, which only play does; a
// midionly run died of the signal with exit code 141, no summary and no tables.)
TEST_F(PlayerRun, ARecordingPipeWhoseReaderLeavesFailsTheRecordingNotTheProgram) {
    const auto fifo = work_.path() / "take.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string taken;
    // The reader is there before the player starts (a FIFO nobody reads is refused); it waits for
    // the player's bytes (no end of input is seen before a writer came), and a player that holds
    // the pipe without writing fails the test instead of holding the reader.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::thread reader([&] {
        sonnarius::fixtures::readBytesWithin(fd, taken, 100000);
        ::close(fd);  // the reader leaves, as head -c 100000 does
    });
    std::vector<std::string> args = benchmark("wasapi", {filePcm(), "wasapimode=exclusive"});
    args.back() = "record=" + fifo.string();
    const sonnarius::fixtures::ProgramRun run = runPlayerProgram(args, work_.path());
    // Should the player never have written into the pipe, the reader still waits for its bytes (no
    // end of input before a writer came): a writer that comes and goes ends its wait. A reader that
    // has left refuses it, and one still reading sees the same end it sees from the player.
    if (const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); unblock >= 0) ::close(unblock);
    reader.join();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(taken.size(), 100000u) << "bytes the reader took of the recording";
    EXPECT_NE(run.out.find("played seconds: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("recording: " + fifo.string()), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("recording " + fifo.string() + ": WAV recording write failed: Broken pipe"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(std::filesystem::exists(work_.path() / "SonnariusBenchmark_v155_normal.csv"));
}

// The files a benchmark run writes in its folder, which it could not write there (each taken by a
// folder of its name, as a full or read-only folder refuses them too), are refused at the start,
// before anything loads or plays, naming the first with why, and the run ends with exit code 1: they
// were found out only once the whole piece had played (and said only "cannot write startup
// diagnostics CSV", ending with 0, before that). A write that fails only at the end (a drive that
// fills) is said then, and fails the run (AWritePastTheFileSizeLimitFailsAsAWrite; a companion
// table of a results table that could not be written: the benchmark report's tests).
TEST_F(PlayerRun, FilesTheRunCouldNotWriteAreRefusedBeforeItPlays) {
    const std::string results = "SonnariusBenchmark_v155_normal.csv";
    const auto companion = [](const char* suffix) { return std::string("SonnariusBenchmark_v155_normal") + suffix; };
    struct Case {
        std::string name;
        std::vector<std::string> taken;  // the files a folder takes the place of
        std::string said;                // the refusal names the first the run writes
    };
    const auto folder = work_.path() / "run";
    const std::string folderNotFile = ": it is a folder, not a regular file";
    const std::vector<Case> cases = {
        {"the results table, the logs and the start-up table",
         {"SonnariusStartup_v132.csv", results, "PerfAudioOut.log"},
         "Invalid argument: the start-up table SonnariusStartup_v132.csv: cannot replace SonnariusStartup_v132.csv" +
             folderNotFile},
        {"the output status log", {"PerfAudioOut.log"},
         "Invalid argument: the output status log PerfAudioOut.log: cannot replace PerfAudioOut.log" + folderNotFile},
        {"one companion table",
         {companion("_cachetimeline.csv")},
         "Invalid argument: the benchmark table " + companion("_cachetimeline.csv") + ": cannot replace " +
             companion("_cachetimeline.csv") + folderNotFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        for (const std::string& name : c.taken) std::filesystem::create_directories(folder / name);
        const sonnarius::fixtures::CurrentFolder inRunFolder(folder);
        const sonnarius::fixtures::ProgramRun run =
            runPlayerProgram(benchmark("wasapi", {filePcm(), "wasapimode=exclusive"}), work_.path());
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(run.out.find("played seconds: "), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(c.said), run.err.rfind(c.said)) << "said once\n" << run.err;
        EXPECT_EQ(run.err.find("Loading rank"), std::string::npos) << run.err;
        for (const std::string& name : c.taken) EXPECT_TRUE(std::filesystem::is_empty(folder / name)) << name;
        EXPECT_FALSE(std::filesystem::exists(folder / results) && !std::filesystem::is_directory(folder / results));
    }
}

// A write past the file-size limit (ulimit -f) fails as a write, with its reason, and the run goes
// to its end through its shutdown: the program never ends by SIGXFSZ (exit code 153, without a
// word), however the shell that started it left the signal.
TEST_F(PlayerRun, AWritePastTheFileSizeLimitFailsAsAWrite) {
    std::vector<std::string> args = benchmark("wasapi", {filePcm(), "wasapimode=exclusive"});
    args.erase(args.begin());
    args.push_back("window=0");
    sonnarius::fixtures::StartConditions limited;
    limited.fileSizeLimit = 65536;  // the recording is 1.5 s of float frames: some hundred KiB
    const sonnarius::fixtures::ProgramRun run = sonnarius::fixtures::runProgramUnder(
        limited, sonnarius::build_tree::perfHost, args,
        {{"APPDATA", (work_.path() / "settings").string()},
         {"XDG_CACHE_HOME", (work_.path() / "cache").string()},
         {"SONNARIUS_REFERENCE_ROOT", std::nullopt},
         {"SONNARIUS_REFERENCE_IXTAL", std::nullopt}},
        work_.path());
    EXPECT_EQ(run.signal, 0) << "ended by " << ::strsignal(run.signal) << "\n" << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("played seconds: "), std::string::npos) << run.out;
}

// The live input judges every key it is sent as a piece's notes are judged, and the summary counts
// those that could not play by reason: a key on a channel no manual takes and a key outside every
// manual's compass, sent with a key that sounds. Before, they were dropped without a word.
TEST_F(QuietPlayerRun, TheSummaryCountsTheLiveKeysThatCouldNotPlay) {
    sonnarius::audio::testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    JackKeyboard keyboard("chord-keyboard");
    ASSERT_TRUE(keyboard.start());
    const std::filesystem::path take = work_.path() / "take.wav";
    std::vector<std::string> args =
        line("asio", "play", {"asiodriver=JACK", "asiowarmup=0", "record=" + take.string()});
    args.erase(args.begin());
    sonnarius::fixtures::ChildProcess player(sonnarius::fixtures::startProgram(
        sonnarius::build_tree::perfHost, args, {{"APPDATA", (work_.path() / "settings").string()}},
        work_.path() / "err.txt", work_.path(), work_.path() / "out.txt"));
    ASSERT_TRUE(player.started());
    const auto recorded = [&] { return sonnarius::fixtures::growingSize(take); };
    ASSERT_TRUE(player.pollWhileRunning([&] { return recorded() >= 44 + 8 * 4800; }))
        << readWholeFile(work_.path() / "err.txt");
    // Until key 60 sounds, the chord goes again (a period the dummy server ran late may miss the
    // player): each time all three keys, then all three let go.
    const std::uintmax_t from = 44 + (recorded() - 44) / 8 * 8;
    const auto soundsAfter = [&](std::uintmax_t at) { return recordingPeakFrom(take, at) > 0.01f; };
    const auto sendAndWait = [&](std::vector<std::array<std::uint8_t, 3>> chord) {
        keyboard.send(std::move(chord));
        return sonnarius::fixtures::pollUntil([&] { return keyboard.sent(); });
    };
    bool sounded = false;
    sonnarius::fixtures::pollUntil([&] {
        if (!sendAndWait({{0x90, 60, 100}, {0x99, 38, 100}, {0x90, 100, 100}})) return true;
        const std::uintmax_t after = recorded() + 8 * 4800;
        if (!player.pollWhileRunning([&] { return recorded() >= after; })) return true;
        sounded = soundsAfter(from);
        return !sendAndWait({{0x80, 60, 0}, {0x89, 38, 0}, {0x80, 100, 0}}) || sounded;
    });
    EXPECT_TRUE(sounded) << "key 60 never sounded";
    EXPECT_EQ(player.stop(SIGTERM, std::chrono::minutes(3)), 0);
    const std::string summary = readWholeFile(work_.path() / "out.txt");
    // Each chord that reached the player counts three keys, two of which could not play.
    const std::size_t at = summary.find("midi notes: ");
    ASSERT_NE(at, std::string::npos) << summary << readWholeFile(work_.path() / "err.txt");
    const std::string counted = summary.substr(at, summary.find('\n', at) - at);
    const unsigned long chords = std::stoul(counted.substr(12)) / 3;
    ASSERT_GT(chords, 0u) << counted;
    const std::string n = std::to_string(chords);
    const bool one = chords == 1;
    EXPECT_EQ(counted, "midi notes: " + std::to_string(3 * chords) + ", of which " + std::to_string(2 * chords) +
                           " could not play: " + n + " on MIDI channel 10 " + (one ? "reaches" : "reach") +
                           " no manual (midimap= maps channel 1); " + n + (one ? " lies" : " lie") +
                           " outside every manual's compass 36..96 (key 100)");
}

// Outputs of a reference run that fail are said when they fail and fail the run, where they used to
// fail without a word, exit code 0: its polystats.log as a FIFO nobody reads, and a drive that
// fills (a file size limit in the place of a full disk; the sound goes to ALSA's null device):
// the recording is said as it fails, seconds before the piece ends, and both are named again last.
TEST_F(PlayerRun, OutputsThatFailAreSaidWhenTheyFailAndFailTheRun) {
    const auto root = work_.path() / "reference";
    const auto results = root / "results";
    const auto take = work_.path() / "take.wav";
    const struct {
        const char* name;
        const char* fifo;        // the output under results/ that is a FIFO nobody reads; empty: none
        std::uint64_t fileSize;  // 0: no limit
        std::string failure;    // said when it failed and again last
    } cases[] = {
        {"polystats.log, a FIFO nobody reads", "polystats.log", 0,
         "not written: poly stats log " + (results / "polystats.log").string() + ": no program reads this FIFO"},
        {"a drive that fills", "", 256 << 10,
         "not written: recording " + take.string() + ": WAV recording write failed: File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(results);
        if (*c.fifo != '\0') {
            ASSERT_EQ(::mkfifo((results / c.fifo).c_str(), 0600), 0);
        }
        // An earlier take, which a take the drive cut short never replaces.
        sonnarius::fixtures::writeWholeFile(take, "the earlier take");
        sonnarius::fixtures::ProgramRun run;
        {
            std::optional<sonnarius::fixtures::FileSizeLimit> full;
            if (c.fileSize != 0) full.emplace(c.fileSize);
            run = runPlayerProgram(benchmark("wasapi", {"audiodevice=null", "wasapimode=exclusive", "polymgr=2",
                                                        "poly=64", "polydebug=1"}),
                                   work_.path(), root);
        }
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.out.find("played seconds: "), std::string::npos) << run.out;
        const std::size_t said = run.err.find(c.failure);
        ASSERT_NE(said, std::string::npos) << run.err;
        // Named again among the run's last lines.
        EXPECT_NE(run.err.rfind(c.failure), said) << run.err;
        // Said when it failed: in the start log before the end of the piece wrote the tables.
        const std::string log = readWholeFile(work_.path() / "SonnariusStart_v140.log");
        const std::size_t logged = log.find("ERROR: " + c.failure);
        EXPECT_NE(logged, std::string::npos) << log;
        EXPECT_LT(logged, log.find("benchmark tables written")) << log;
        if (c.fileSize == 0) continue;
        // The earlier take stays; the cut one lies beside it, whole, named last and in the summary.
        EXPECT_EQ(readWholeFile(take), "the earlier take");
        const std::size_t named = run.out.find("recording: " + work_.path().string() + "/take.2");
        ASSERT_NE(named, std::string::npos) << run.out;
        const std::size_t wav = run.out.find(".wav (", named);
        ASSERT_NE(wav, std::string::npos) << run.out;
        const std::filesystem::path kept = run.out.substr(named + 11, wav + 4 - named - 11);
        EXPECT_NE(run.out.find("; cut short by a failed write, " + take.string() + " was not written)\n", wav),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.err.rfind(c.failure + "; the "), std::string::npos) << run.err;
        EXPECT_NE(run.err.rfind(" frames recorded before it are kept in " + kept.string() + "\n"), std::string::npos)
            << run.err;
        const std::string cut = readWholeFile(kept);
        ASSERT_GT(cut.size(), kWavHeaderBytes);
        std::uint32_t riff = 0;
        std::memcpy(&riff, cut.data() + 4, 4);
        EXPECT_EQ(riff + 8, cut.size());
        EXPECT_TRUE(sonnarius::fixtures::temporariesOf(take).empty());
    }
}

}  // namespace
