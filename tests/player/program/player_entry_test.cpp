#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "player/base/window_words.h"
#include "player/program/command_line.h"
#include "player/program/player_entry.h"
#include "player/registration/setter_config.h"
#include "player/registration/setter_files.h"
#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/language_faults.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/waiting_fifo.h"
#include "tests/support/organ/scoped_loaded_organ.h"
#include "tests/support/demo/demo_organs.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/demo_piece.h"

using namespace sonnarius::program;

namespace {

struct EntryPrompter : Prompter {
    std::vector<std::pair<std::string, std::string>> errors, warnings;
    void error(std::string_view caption, std::string_view text) override { errors.emplace_back(caption, text); }
    void warning(std::string_view caption, std::string_view text) override { warnings.emplace_back(caption, text); }
};

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string drain(std::FILE* file) {
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
}

// A small demo organ, written once for the suite (the generator is deterministic).
class PlayerEntry : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        organFolder_ = new sonnarius::fixtures::TempFolder;
        sonnarius::demo::DemoOrganOptions options;
        options.ranks = 2;
        options.noteStep = 12;
        options.mainSeconds = 0.1;
        options.releaseSeconds = 0.05;
        options.releaseDecaySeconds = 0;  // short and dry
        options.sampleRate = 44100;
        sonnarius::fixtures::writeDemoOrgan(organFolder_->path(), options);
    }
    static void TearDownTestSuite() {
        delete organFolder_;
        organFolder_ = nullptr;
    }

    PlayerEntry() : current_(work_.path()) {
        out_ = std::tmpfile();
        environment_.prompter = &prompter_;
        environment_.window = &window_;
        environment_.tables = &tables_;
        environment_.state = &state_;
        environment_.processors = 4;
        environment_.out = out_;
        environment_.progress = nullptr;
        environment_.startOutput = false;  // these tests are about the start and loading
    }
    ~PlayerEntry() override { std::fclose(out_); }

    std::string root() const { return organFolder_->path().string(); }
    std::string organJson() const { return "organjson=" + (organFolder_->path() / "organ.json").string(); }
    std::string logicJson() const { return "logicjson=" + (organFolder_->path() / "logic.json").string(); }
    std::vector<std::string> line(std::vector<std::string> options, std::string mode = "play",
                                  std::string ram = "mainstream") const {
        std::vector<std::string> args = {"SonnariusPerfHost", root(), "-1", "mme", "0", mode, "1", ram};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }
    // Each run starts as a process does, with the run flag up (the one before cleared it).
    int run(const std::vector<std::string>& args) {
        state_.runFlag.store(true);
        return runPlayer(args, environment_);
    }

    static sonnarius::fixtures::TempFolder* organFolder_;
    sonnarius::fixtures::ScopedProcessServices services_;
    sonnarius::fixtures::ScopedLoadedOrgan organ_;
    sonnarius::fixtures::TempFolder work_;
    sonnarius::fixtures::CurrentFolder current_;  // the start log is written here
    // The startup cache and its per-user secret stay inside the test's folder.
    sonnarius::fixtures::ScopedEnv resultsRoot_{"SONNARIUS_REFERENCE_ROOT", (work_.path() / "results").c_str()};
    sonnarius::fixtures::ScopedEnv settings_{"APPDATA", (work_.path() / "settings").c_str()};
    EntryPrompter prompter_;
    LogWindowSink window_{nullptr};
    RegisterTables tables_;
    RunState state_;
    std::FILE* out_ = nullptr;
    PlayerEnvironment environment_;
};
sonnarius::fixtures::TempFolder* PlayerEntry::organFolder_ = nullptr;

TEST_F(PlayerEntry, RefusalsShowTheirBoxAndEndWithExitCodeOne) {
    struct Refusal {
        std::vector<std::string> args;
        std::string caption;
        std::string text;  // the start of the text
    };
    // A document of another schema: the refusal says what it holds, what it would need, and where.
    const auto otherSchema = work_.path() / "v2.organ.json";
    sonnarius::fixtures::writeWholeFile(otherSchema, "{\"format\": \"sonnarius-organ-project\", \"schemaVersion\": 2}");
    const std::vector<Refusal> refusals = {
        {line({}), "Sonnarius Orgeldefinition erforderlich", "Die Orgeldefinition fehlt."},
        {line({"organjson=" + (work_.path() / "none.json").string()}), "Organ definition", ""},
        {line({organJson(), "samplekey=abc"}), "WAX", std::string(kInvalidSampleKey)},
        {line({organJson(), "container=" + (work_.path() / "organ.snorg").string()}), "WAX",
         "A sample container needs its content key"},
        {line({organJson()}, "bench"), "Benchmark-Modus", "Der alte synthetische Direktmodus wurde entfernt."},
        {line({organJson()}, "midionly"), "Invalid argument", "midionly requires midibench=<MIDI file>"},
        {line({organJson(), "sampleformat=wax"}, "play", "mainram"), "WAX", "WAX test requires mainstream mode"},
        {line({organJson(), "midimap=3:9"}), "Organ definition", "midimap refers to unknown organ manual"},
        // Files the command line names are checked before loading, each message naming the path.
        {line({"organjson=" + work_.path().string()}), "Organ definition",
         "organjson= " + work_.path().string() + " is a folder, not a file"},
        {line({"organjson=" + otherSchema.string()}), "Organ definition",
         "organjson= " + otherSchema.string() +
             ": Unsupported organ format/schemaVersion: found \"schemaVersion\": 2; expected \"format\": "
             "\"sonnarius-organ-project\" with \"schemaVersion\": 1"},
        {line({organJson(), "logicjson=" + (work_.path() / "none.json").string()}), "Invalid argument",
         "Cannot open logicjson file: " + (work_.path() / "none.json").string() + " does not exist"},
        {line({organJson(), logicJson(), "midibench=" + (work_.path() / "none.mid").string()}, "midionly"),
         "Invalid argument", "Cannot open midibench file: " + (work_.path() / "none.mid").string() + " does not exist"},
        {line({organJson(), logicJson(), "record=" + (work_.path() / "no" / "take.wav").string()}),
         "Invalid argument",
         "record=" + (work_.path() / "no" / "take.wav").string() + ": cannot create a temporary file beside " +
             (work_.path() / "no" / "take.wav").string() + ": the folder " + (work_.path() / "no").string() +
             " does not exist"},
        {{"SonnariusPerfHost", "", "-1", "mme", "0", "play", "1", "mainstream", organJson(), logicJson()},
         "Sonnarius: Startargument fehlt",
         "Kein Samplepfad übergeben."},
    };
    const auto logFile = work_.path() / "SonnariusStart_v140.log";
    for (const Refusal& r : refusals) {
        prompter_.errors.clear();
        // What an earlier run, ended by a signal, left in the start log.
        sonnarius::fixtures::writeWholeFile(logFile, "1 ms | mode=play\r\n2 ms | signal 15: the run ends\r\n");
        EXPECT_EQ(run(r.args), 1) << r.caption;
        ASSERT_EQ(prompter_.errors.size(), 1u) << r.caption;
        EXPECT_EQ(prompter_.errors[0].first, r.caption);
        EXPECT_EQ(prompter_.errors[0].second.rfind(r.text, 0), 0u) << prompter_.errors[0].second;
        // The box as the window shows it: in German words of the table, none of them English (the
        // paths it names are names).
        for (const std::string& said : {prompter_.errors[0].first, prompter_.errors[0].second}) {
            EXPECT_TRUE(sonnarius::base::hasWindowWords(said)) << "no German words for \"" << said << "\"";
            const std::string shown = sonnarius::base::windowWords(said);
            EXPECT_EQ(sonnarius::fixtures::germanTextFaults(sonnarius::fixtures::withoutPaths(shown)),
                      std::vector<std::string>{})
                << shown;
        }
        // The refusal also reaches the start log, where the launcher looks for it: a log of this
        // start alone (it used to be appended to the earlier run's lines).
        const std::string log = readText(logFile);
        EXPECT_NE(log.find("ERROR: " + r.caption + ": "), std::string::npos) << log;
        EXPECT_EQ(log.find("the run ends"), std::string::npos) << log;
        EXPECT_EQ(log.find(" ms | "), log.find_first_not_of("0123456789")) << log;
        // Its first line is the start's mode line, as in every start (a refused start's log held
        // its error line alone).
        const std::string mode = r.args.size() > 5 && r.args[5] == "midionly" ? "mode=midionly;" : "mode=play;";
        EXPECT_EQ(log.substr(log.find(" ms | ") + 6, mode.size()), mode) << log;
    }
}

TEST_F(PlayerEntry, MalformedLinesGiveTheUsageAndHelpIsAnAnswer) {
    EXPECT_EQ(run({"SonnariusPerfHost"}), 2);
    EXPECT_EQ(run({"SonnariusPerfHost", root(), "--verbose"}), 2);
    EXPECT_EQ(drain(out_), "");  // nothing on standard output for a malformed line
    EXPECT_EQ(run({"SonnariusPerfHost", "--help"}), 0);
    EXPECT_EQ(drain(out_).rfind("usage: SonnariusPerfHost ROOT MIDI API", 0), 0u);
    EXPECT_TRUE(prompter_.errors.empty());
}

TEST_F(PlayerEntry, LoadsTheDemoOrganAndReportsIt) {
    ASSERT_EQ(run(line({organJson(), logicJson(), "midibench=x.mid"})), 0) << window_.lastStatus();
    EXPECT_TRUE(prompter_.errors.empty());
    const std::string out = drain(out_);
    EXPECT_NE(out.find("ranks loaded: 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sample rate: 44100\n"), std::string::npos) << out;
    EXPECT_NE(out.find("logic.json loaded: mapped pipes="), std::string::npos) << out;
    EXPECT_EQ(window_.lastStatus().rfind("Loaded 2 registers, ", 0), 0u) << window_.lastStatus();
    EXPECT_EQ(window_.buttons(), tables_.registerCount.load());
    EXPECT_GT(tables_.registerCount.load(), 0u);

    // The start log was started afresh with the mode line, every line ending in CR LF (the first
    // used to end in LF alone).
    const std::string log = readText(work_.path() / "SonnariusStart_v140.log");
    for (std::size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && log[at - 1] == '\r') << log.substr(0, at);
    const std::string first = log.substr(0, log.find("\r\n"));
    // "<ticks> ms | " and the mode line (no regex: GCC 12's <regex> warns under the sanitizers).
    const std::size_t bar = first.find(" ms | ");
    ASSERT_NE(bar, std::string::npos) << first;
    EXPECT_TRUE(bar > 0 && first.find_first_not_of("0123456789") == bar) << first;
    EXPECT_EQ(first.substr(bar + 6),
              "mode=play; midi_file_configured=no; asio=no; waxhandles=0; waxcrypto=0; waxdirecthandles=32; iobatch=4; "
              "waxblockcache_requested=0; waxdirect_requested=1; waxdirect_active_during_startup=0");
    // Which mode runs, and that the file is not played in it, as the terminal said it.
    EXPECT_NE(log.find(" ms | mode 'play': plays MIDI input live until Ctrl-C; midibench= is not played (the mode "
                       "that plays it is 'midionly')\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("sample loading and startup cache finished"), std::string::npos);

    // The start-up table's row carries what loading measured.
    const std::string csv = readText(work_.path() / "SonnariusStartup_v132.csv");
    ASSERT_FALSE(csv.empty());
    EXPECT_NE(csv.find("\r\n"), std::string::npos);
}

// The start-log lines from the startup cache's first line on, and the status the start-up table gives it.
std::string cacheLines(const std::string& log) {
    std::string out;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        const std::size_t bar = line.find(" ms | ");
        if (bar != std::string::npos && line.find("startup cache", bar) != std::string::npos &&
            line.find("finished", bar) == std::string::npos) {
            std::string text = line.substr(bar + 6);
            if (!text.empty() && text.back() == '\r') text.pop_back();
            out += text + "\n";
        }
        at = end + 1;
    }
    return out;
}

// Column `index` (from 0) of the start-up table's data row.
std::string csvField(const std::string& csv, int index) {
    std::size_t at = csv.find("\r\n");
    if (at == std::string::npos) return {};
    at += 2;
    for (int i = 0; i < index && at != std::string::npos; ++i) at = csv.find(',', at) + 1;
    if (at == std::string::npos || at == 0) return {};
    return csv.substr(at, csv.find_first_of(",\r", at) - at);
}

TEST_F(PlayerEntry, TheSecondStartComesFromTheStartupCacheAndADamagedOneIsRebuilt) {
    const auto cacheFile = work_.path() / "results" / "cache" / "SonnariusStartup-wav.cache";
    const auto log = [&] { return cacheLines(readText(work_.path() / "SonnariusStart_v140.log")); };
    const auto csvAt = [&](int index) { return csvField(readText(work_.path() / "SonnariusStartup_v132.csv"), index); };
    const auto csv = [&] { return csvAt(2); };  // startup_cache_status
    const auto args = line({organJson(), logicJson()});

    // Columns by name: those a cold start leaves 0 and a warm one fills, and those both fill.
    const auto column = [&](const std::string& name) {
        const std::string text = readText(work_.path() / "SonnariusStartup_v132.csv");
        const std::string header = "," + text.substr(0, text.find("\r\n")) + ",";
        const auto at = header.find("," + name + ",");
        if (at == std::string::npos) return std::string("no column ") + name;
        return csvField(text, static_cast<int>(std::count(header.begin(), header.begin() + at, ',')));
    };
    const auto zero = [](const std::string& v) { return v == "0" || v == "0.000"; };
    const std::vector<std::string> warmOnly = {
        "startup_physical_read_mib",   "startup_buffer_hits",   "startup_refills",
        "startup_meta_files_verified", "startup_cache_auth_ok", "startup_skipped_probe_sources",
        "startup_skipped_probe_pages"};
    const std::vector<std::string> always = {"startup_indexed_directories", "startup_sample_load_ms", "loaded_pipes"};

    ASSERT_EQ(run(args), 0) << window_.lastStatus();
    EXPECT_EQ(log(),
              "BEGIN startup cache open/authentication\nstartup cache rejected: no cache file\n"
              "END startup cache: rebuild required\nBEGIN startup cache save\nEND startup cache save\n");
    for (const std::string& name : warmOnly) EXPECT_TRUE(zero(column(name))) << name << "=" << column(name);
    for (const std::string& name : always) EXPECT_FALSE(zero(column(name))) << name << "=" << column(name);
    EXPECT_NE(window_.lastStatus().find("| startup cache: rebuilt"), std::string::npos) << window_.lastStatus();
    EXPECT_EQ(csv(), "rebuilt");
    ASSERT_TRUE(std::filesystem::exists(cacheFile));

    ASSERT_EQ(run(args), 0) << window_.lastStatus();
    EXPECT_EQ(log(), "BEGIN startup cache open/authentication\nEND startup cache: hit\n");
    EXPECT_NE(window_.lastStatus().find("| startup cache: loaded"), std::string::npos) << window_.lastStatus();
    EXPECT_EQ(csv(), "loaded");
    EXPECT_NE(csvAt(24), "0");  // startup_meta_headers_restored
    for (const std::string& name : warmOnly) EXPECT_FALSE(zero(column(name))) << name;
    for (const std::string& name : always) EXPECT_FALSE(zero(column(name))) << name;
    EXPECT_EQ(column("startup_unexpected_page_fallbacks"), "0");

    // startupmeta=0: the cache still serves pages and phase records, but no header.
    ASSERT_EQ(run(line({organJson(), logicJson(), "startupmeta=0"})), 0) << window_.lastStatus();
    EXPECT_EQ(csv(), "loaded");
    EXPECT_EQ(csvAt(23), "0");  // startup_meta_enabled
    EXPECT_EQ(csvAt(24), "0");

    // loadcache=0 reads nothing and saves a fresh cache.
    ASSERT_EQ(run(line({organJson(), logicJson(), "loadcache=0"})), 0) << window_.lastStatus();
    EXPECT_EQ(log(), "startup cache: not read (loadcache=0)\nBEGIN startup cache save\nEND startup cache save\n");

    // One byte changed in the middle: refused with its reason, rebuilt, and the next start hits again.
    {
        std::string bytes = sonnarius::fixtures::readWholeFile(cacheFile);
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
        sonnarius::fixtures::writeWholeFile(cacheFile, bytes);
    }
    ASSERT_EQ(run(args), 0) << window_.lastStatus();
    EXPECT_NE(log().find("startup cache rejected: authentication failed"), std::string::npos) << log();
    EXPECT_EQ(csv(), "rebuilt");
    ASSERT_EQ(run(args), 0) << window_.lastStatus();
    EXPECT_EQ(csv(), "loaded");
}

// An argument no option knows does not stop the start; the start log names it.
TEST_F(PlayerEntry, AnArgumentNoOptionKnowsIsNamedInTheStartLogAndTheStartGoesOn) {
    ASSERT_EQ(run(line({organJson(), logicJson(), "streambudgt=64", "fullram=true"})), 0) << window_.lastStatus();
    const std::string log = readText(work_.path() / "SonnariusStart_v140.log");
    EXPECT_NE(log.find(" ms | WARNING: unknown argument ignored: streambudgt=64"), std::string::npos) << log;
    EXPECT_NE(log.find(" ms | WARNING: unknown argument ignored: fullram=true"), std::string::npos) << log;
    EXPECT_NE(log.find("sample loading and startup cache finished"), std::string::npos) << log;
}

// Without a reference root the startup cache goes to the user's cache folder (XDG_CACHE_HOME,
// else ~/.cache), where the next start finds it; nothing is written beside the program.
TEST_F(PlayerEntry, WithoutAReferenceRootTheStartupCacheLivesInTheUsersCacheFolder) {
    sonnarius::fixtures::ScopedEnv noRoot("SONNARIUS_REFERENCE_ROOT", nullptr);
    const auto log = [&] { return cacheLines(readText(work_.path() / "SonnariusStart_v140.log")); };
    const auto args = line({organJson(), logicJson()});
    {
        sonnarius::fixtures::ScopedEnv xdg("XDG_CACHE_HOME", (work_.path() / "xdg").c_str());
        ASSERT_EQ(run(args), 0) << window_.lastStatus();
        EXPECT_TRUE(
            std::filesystem::is_regular_file(work_.path() / "xdg" / "Sonnarius" / "SonnariusStartup-wav.cache"));
        ASSERT_EQ(run(args), 0) << window_.lastStatus();
        EXPECT_EQ(log(), "BEGIN startup cache open/authentication\nEND startup cache: hit\n");
    }
    sonnarius::fixtures::ScopedEnv xdg("XDG_CACHE_HOME", nullptr);
    sonnarius::fixtures::ScopedEnv home("HOME", (work_.path() / "home").c_str());
    ASSERT_EQ(run(args), 0) << window_.lastStatus();
    EXPECT_TRUE(std::filesystem::is_regular_file(work_.path() / "home" / ".cache" / "Sonnarius" /
                                                 "SonnariusStartup-wav.cache"));
    EXPECT_FALSE(std::filesystem::exists(work_.path() / "results" / "cache"));
}

// The player plays through its logic document: a run without one is refused before anything
// loads (it was refused only once every recording had loaded).
TEST_F(PlayerEntry, ARunWithoutItsLogicDocumentIsRefusedBeforeLoading) {
    prompter_.errors.clear();
    EXPECT_EQ(run(line({organJson()})), 1);
    ASSERT_EQ(prompter_.errors.size(), 1u);
    EXPECT_EQ(prompter_.errors[0].second, kNoLogicDocument);
    const std::string log = readText(work_.path() / "SonnariusStart_v140.log");
    EXPECT_NE(log.find(std::string("ERROR: Invalid argument: ") + kNoLogicDocument), std::string::npos) << log;
    EXPECT_EQ(log.find("Loading rank"), std::string::npos) << log;
    EXPECT_EQ(drain(out_), "");
}

// Every input the player's command line or environment names is read and checked before anything
// loads, damaged in each way a file can be: UTF-16 text, a NUL byte, a value the reader cannot
// take, a control character, a logic that does not fit the organ, a plan's piece or manual that
// is not there. The refusal names the file, and the line where it has one, and shows what it found
// printable; no rank is loaded. A UTF-16 logic document was once refused after a rank had loaded,
// a plan's after every rank, and a NUL cut a plan's refusal at the value ("workers=2").
TEST_F(PlayerEntry, EveryInputDamagedIsRefusedBeforeAnythingLoads) {
    const auto folder = organFolder_->path();
    const std::string logic = readText(folder / "logic.json");
    const std::string nul(1, '\0');
    const auto write = [this](const std::string& name, const std::string& bytes) {
        sonnarius::fixtures::writeWholeFile(work_.path() / name, bytes);
        return (work_.path() / name).string();
    };
    std::string utf16 = "\xFF\xFE";
    for (const char c : logic) utf16 += {c, '\0'};
    const auto piece = sonnarius::demo::demoPieceSmf();
    const std::string pieceFile = write("piece.mid", std::string(piece.begin(), piece.end()));
    const std::string planText = "midi=" + pieceFile + "\nout=" + (work_.path() / "series").string() + "\n";
    struct Case {
        const char* input;
        std::string logicFile;
        const char* variable;  // an environment variable that names the input (null: none)
        std::string value;
        std::string said;
    };
    const char* const plan = "SONNARIUS_REFERENCE_IXTAL";
    const std::string defaultLogic = (folder / "logic.json").string();
    const std::string noText = ": a text document has none";
    const std::vector<Case> cases = {
        {"logic: UTF-16", write("logic-16.json", utf16), nullptr, "",
         "Cannot open logicjson file: " + (work_.path() / "logic-16.json").string() +
             " begins with a UTF-16LE byte-order mark: documents are read as UTF-8"},
        {"logic: a NUL byte", write("logic-nul.json", "{\n" + nul + logic.substr(2)), nullptr, "",
         "Cannot open logicjson file: " + (work_.path() / "logic-nul.json").string() +
             " holds a NUL byte on line 2 (\"\\u0000"},
        {"logic: another schema",
         write("logic-v2.json", R"({"format": "sonnarius-organ-logic", "schemaVersion": 2, "entities": []})"), nullptr,
         "",
         "logicjson= " + (work_.path() / "logic-v2.json").string() +
             ": logic.json cannot be compiled: Unsupported logic schemaVersion (this player reads 1)"},
        {"plan: a NUL byte", defaultLogic, plan, write("nul.plan", planText + "workers=2" + nul + "\n"),
         "plan " + (work_.path() / "nul.plan").string() + " holds a NUL byte on line 3 (\"workers=2\\u0000\")" +
             noText},
        {"plan: a control character", defaultLogic, plan, write("control.plan", planText + "workers=2\x1b[2J\n"),
         "invalid plan value: workers=2\\u001b[2J (line 3 of " + (work_.path() / "control.plan").string() +
             "): text after the number: \"\\u001b[2J\""},
        {"plan: UTF-16", defaultLogic, plan, write("utf16.plan", "\xFF\xFE" + nul),
         "plan " + (work_.path() / "utf16.plan").string() +
             " begins with a UTF-16LE byte-order mark: documents are read as UTF-8"},
        {"plan: a manual the organ lacks", defaultLogic, plan, write("manual.plan", planText + "manuals=9\n"),
         "plan manuals=9 (line 3 of " + (work_.path() / "manual.plan").string() + "): the organ has no manual 9"},
        // The series' folder, which the host writes only once the organ has loaded.
        {"plan: its out folder is a file", defaultLogic, plan,
         write("file-out.plan", "midi=" + pieceFile + "\nout=" + write("a-file", "x") + "\n"),
         "out folder " + (work_.path() / "a-file").string() + " is not a folder"},
        {"plan: its out folder lies in a file", defaultLogic, plan,
         write("in-file-out.plan", "midi=" + pieceFile + "\nout=" + (work_.path() / "a-file" / "series").string() + "\n"),
         "out=" + (work_.path() / "a-file" / "series").string() + ": cannot write into " +
             (work_.path() / "a-file").string() + ": it is a regular file, not a folder"},
        {"plan: its piece is not there", defaultLogic, plan,
         write("piece.plan", "midi=" + (work_.path() / "none.mid").string() + "\nout=x\n"),
         "MIDI: " + (work_.path() / "none.mid").string() + ": Cannot open MIDI file"},
        // A reference run (the fixture's SONNARIUS_REFERENCE_ROOT) and its scripted answers.
        {"answers: a line it cannot take", defaultLogic, "SONNARIUS_REFERENCE_ANSWERS",
         write("answers.txt", "0.5 start\nso\x1bon start\n"),
         "SONNARIUS_REFERENCE_ANSWERS: " + (work_.path() / "answers.txt").string() +
             ":2: \"so\\u001bon\" is not a time in seconds (0 to 1000000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::optional<sonnarius::fixtures::ScopedEnv> variable;
        if (c.variable != nullptr) variable.emplace(c.variable, c.value.c_str());
        prompter_.errors.clear();
        EXPECT_EQ(run(line({organJson(), "logicjson=" + c.logicFile})), 1);
        ASSERT_EQ(prompter_.errors.size(), 1u);
        EXPECT_NE(prompter_.errors[0].second.find(c.said), std::string::npos) << prompter_.errors[0].second;
        const std::string log = readText(work_.path() / "SonnariusStart_v140.log");
        EXPECT_EQ(log.find("Loading rank"), std::string::npos) << log;
        EXPECT_EQ(log.find("BEGIN startup cache"), std::string::npos) << log;
    }
    EXPECT_EQ(drain(out_), "");
}

}  // namespace

// Each export mode writes its table after loading and ends the run with 0 (3 when a write fails
// then); a table its write would refuse (a folder that is not there) is refused before loading,
// with 1, as every output of the run. Nothing of the run after the exports happens (no start-up
// table).
TEST_F(PlayerEntry, ExportModesWriteTheirTablesAndEndTheRun) {
    const auto at = [&](const char* name) { return (work_.path() / name).string(); };
    struct Case {
        std::vector<std::string> options;
        int exitCode;
        std::vector<std::string> written;
        std::string logLine;
    };
    const std::vector<Case> cases = {
        {{"bandsout=" + at("bands.tbl")}, 0, {"bands.tbl"}, "band profiles exported, exiting"},
        {{"qualityout=" + at("quality.tbl")}, 0, {"quality.tbl"}, "repitch quality exported"},
        {{"qualityout=" + at("q2.tbl"), "derivedout=" + at("derived.tbl")},
         0,
         {"q2.tbl", "derived.tbl"},
         "derived values exported, exiting"},
        {{"bandsout=" + at("missing/bands.tbl")}, 1, {},
         "bandsout=" + at("missing/bands.tbl") + ": cannot create a temporary file beside " + at("missing/bands.tbl") +
             ": the folder " + at("missing") + " does not exist"},
        {{"derivedout=" + at("missing/derived.tbl")}, 1, {},
         "derivedout=" + at("missing/derived.tbl") + ": cannot create a temporary file beside " +
             at("missing/derived.tbl") + ": the folder " + at("missing") + " does not exist"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(work_.path() / "SonnariusStartup_v132.csv");
        std::vector<std::string> options = {organJson(), logicJson()};
        options.insert(options.end(), c.options.begin(), c.options.end());
        environment_.startOutput = true;  // an export ends the run before any output would start
        EXPECT_EQ(run(line(options)), c.exitCode) << c.options[0];
        for (const std::string& name : c.written)
            EXPECT_GT(std::filesystem::file_size(work_.path() / name), 16u) << name;
        const std::string log = readText(work_.path() / "SonnariusStart_v140.log");
        EXPECT_NE(log.find(c.logLine), std::string::npos) << c.options[0] << "\n" << log;
        if (c.written.empty()) {
            EXPECT_EQ(log.find("Loading rank"), std::string::npos) << log;
        }
        EXPECT_FALSE(std::filesystem::exists(work_.path() / "SonnariusStartup_v132.csv")) << c.options[0];
    }
}

// A stop asked for while the organ loads (SIGINT or SIGTERM clear the run flag) ends the loading
// before its next rank, with exit code 1, and leaves nothing written: no startup cache, no
// start-up table.
TEST_F(PlayerEntry, AStopAskedForWhileLoadingEndsItAndWritesNothing) {
    state_.runFlag.store(false);
    EXPECT_EQ(runPlayer(line({organJson(), logicJson()}), environment_), 1);
    const std::string log = readText(work_.path() / "SonnariusStart_v140.log");
    EXPECT_NE(log.find("loading stopped: the run was asked to end"), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find("startup cache save"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(work_.path() / "results" / "cache" / "SonnariusStartup-wav.cache"));
    EXPECT_FALSE(std::filesystem::exists(work_.path() / "SonnariusStartup_v132.csv"));
}

// fullram=1 reads every page at the end of loading and says so; the start-up table counts them.
TEST_F(PlayerEntry, FullRamPreloadsEveryPageAndLogsIt) {
    ASSERT_EQ(run(line({organJson(), logicJson(), "fullram=1"})), 0) << window_.lastStatus();
    const std::string log = readText(work_.path() / "SonnariusStart_v140.log");
    const auto preflight = log.find("| fullram preflight: sources=");
    ASSERT_NE(preflight, std::string::npos) << log;
    const std::string pages = log.substr(log.find("; pages=", preflight) + 8);
    const std::string count = pages.substr(0, pages.find(';'));
    EXPECT_NE(log.find("| fullram READY: " + count + " PCM pages; no playback disk I/O will be requested"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("| fullram: SSD streaming disabled for playback"), std::string::npos);
    const std::string csv = readText(work_.path() / "SonnariusStartup_v132.csv");
    EXPECT_EQ(csvField(csv, 48), "1");     // fullram_mode
    EXPECT_EQ(csvField(csv, 49), count);   // fullram_expected_pages
    EXPECT_EQ(csvField(csv, 50), count);   // fullram_loaded_pages
    EXPECT_NE(count, "0");
}

// A recording takes its path's place when the run ends: a record= that is one of the run's inputs
// (under any name: a link, a hard link) is refused before anything loads, naming both, and the
// input stays as it was. It used to replace the organ, its logic, the piece or a recording of the
// organ with the take, so that the next start failed. Nor does it take the place of a file the
// programs keep for the user that the run does not read.
TEST_F(PlayerEntry, ARecordingNeverTakesThePlaceOfOneOfTheRunsInputs) {
    const auto& organ = organFolder_->path();
    const auto piece = sonnarius::demo::demoPieceSmf();
    sonnarius::fixtures::writeWholeFile(work_.path() / "piece.mid", std::string(piece.begin(), piece.end()));
    const auto recording = organ / "Principal8" / "Close" / "Main" / "048.wav";
    ASSERT_TRUE(std::filesystem::is_regular_file(recording));
    std::filesystem::create_symlink(recording, work_.path() / "pipe-link.wav");
    ASSERT_TRUE(std::filesystem::is_regular_file(organ / "noises" / "blower.wav"));
    std::filesystem::create_hard_link(organ / "noises" / "blower.wav", work_.path() / "blower-again.wav");
    const auto cache = work_.path() / "results" / "cache" / "SonnariusStartup-wav.cache";
    ASSERT_EQ(run(line({organJson(), logicJson()})), 0) << "a first start saves the startup cache";
    ASSERT_TRUE(std::filesystem::is_regular_file(cache));
    const auto settingsFolder = work_.path() / "settings" / "Sonnarius";
    const auto secret = settingsFolder / "startup-cache.secret";
    ASSERT_TRUE(std::filesystem::is_regular_file(secret));
    const auto setterFile = sonnarius::registration::setterFilePath(
        settingsFolder, sonnarius::registration::readSetterConfig(readText(organ / "organ.json")).organId);
    sonnarius::fixtures::writeWholeFile(setterFile, "{}");
    // The content key a container would need, read from its file (private to its owner).
    const auto keyFile = work_.path() / "content.key";
    sonnarius::fixtures::writeWholeFile(keyFile, std::string(64, 'a') + "\n");
    std::filesystem::permissions(keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Files the programs keep for the user that this run does not read: only their owners write them.
    const auto launcherSettings = settingsFolder / "PerfTest" / "settings.ini";
    const auto otherPointer = settingsFolder / "setter-last-other-0badcafe.txt";
    std::filesystem::create_directories(launcherSettings.parent_path());
    sonnarius::fixtures::writeWholeFile(launcherSettings, "[PerfTest]\n");
    sonnarius::fixtures::writeWholeFile(otherPointer, "/x/registration.setter.json");
    const std::string never = ": a recording never takes the place of one of the run's inputs";
    const std::string keptFor = ", kept for the user and written only by ";
    struct Case {
        std::string target;
        std::string input;  // how the refusal names the input
        std::string end = {};  // and why it is none of the run's outputs (empty: the run reads it)
    };
    const std::vector<Case> cases = {
        {launcherSettings.string(), "the launcher's settings " + launcherSettings.string(),
         keptFor + "the launcher's settings save"},
        {otherPointer.string(), "the setter's last-profile file " + otherPointer.string(), keptFor + "the player's setter"},
        {(organ / "organ.json").string(), "the organ project of organjson=" + (organ / "organ.json").string()},
        {(organ / "logic.json").string(), "the logic document of logicjson=" + (organ / "logic.json").string()},
        {(work_.path() / "piece.mid").string(), "the MIDI file of midibench=" + (work_.path() / "piece.mid").string()},
        {(work_.path() / "pipe-link.wav").string(), "the organ's recording " + recording.string()},
        {(work_.path() / "blower-again.wav").string(),
         "the organ's recording " + (organ / "noises" / "blower.wav").string()},
        {cache.string(), "the startup cache " + cache.string()},
        {keyFile.string(), "the key file of samplekeyfile=" + keyFile.string()},
        // What the run reads without a name on its command line: the startup cache's secret and
        // the organ's setter file in the settings folder (a take replaced the secret, and every
        // later start ran without its cache; another replaced the setter file it had read).
        {secret.string(), "the startup cache secret " + secret.string()},
        {setterFile.string(), "the setter file " + setterFile.string()},
    };
    // In play mode too, where midibench= is not played: a file the command line names is never an
    // output (the recording used to replace the piece at the end of a play run).
    for (const char* mode : {"midionly", "play"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode) + " " + c.target);
            prompter_.errors.clear();
            const std::string before = readText(c.target);
            EXPECT_EQ(run(line({organJson(), logicJson(), "midibench=" + (work_.path() / "piece.mid").string(),
                                "samplekeyfile=" + keyFile.string(), "record=" + c.target},
                               mode)),
                      1);
            ASSERT_EQ(prompter_.errors.size(), 1u);
            EXPECT_EQ(prompter_.errors[0].second, "record=" + c.target + " is " + c.input + (c.end.empty() ? never : c.end));
            EXPECT_EQ(readText(c.target), before);
            // Refused before loading: the log has no line of it.
            EXPECT_EQ(readText(work_.path() / "SonnariusStart_v140.log").find("BEGIN startup cache"),
                      std::string::npos);
        }
    }
    // The tables an export writes are outputs too.
    prompter_.errors.clear();
    EXPECT_EQ(run(line({organJson(), logicJson(), "bandsout=" + secret.string()})), 1);
    ASSERT_EQ(prompter_.errors.size(), 1u);
    EXPECT_EQ(prompter_.errors[0].second, "bandsout=" + secret.string() + " is the startup cache secret " +
                                              secret.string() +
                                              ": a table the run writes never takes the place of one of its inputs");
    prompter_.errors.clear();
    EXPECT_EQ(run(line({organJson(), logicJson(), "bandsout=" + (organ / "logic.json").string()})), 1);
    ASSERT_EQ(prompter_.errors.size(), 1u);
    EXPECT_EQ(prompter_.errors[0].second, "bandsout=" + (organ / "logic.json").string() +
                                              " is the logic document of logicjson=" + (organ / "logic.json").string() +
                                              ": a table the run writes never takes the place of one of its inputs");
}

// Two files the run writes never share one place, under any name: the later write replaced the
// earlier file (a take named as the start log was emptied by the next start, and a recording
// named as the output status log was cut by its lines).
TEST_F(PlayerEntry, TwoFilesTheRunWritesNeverShareOnePlace) {
    std::filesystem::create_directory(work_.path() / "takes");
    std::filesystem::create_symlink(work_.path() / "takes" / "take.wav", work_.path() / "take-link.wav");
    struct Case {
        std::vector<std::string> options;
        std::string refusal;
    };
    const std::string own = ": each file the run writes has a place of its own";
    const std::vector<Case> cases = {
        {{"record=SonnariusStart_v140.log"},
         "record=SonnariusStart_v140.log is the start log SonnariusStart_v140.log" + own},
        {{"record=" + (work_.path() / "takes" / ".." / "PerfAudioOut.log").string()},
         "record=" + (work_.path() / "takes" / ".." / "PerfAudioOut.log").string() +
             " is the output status log PerfAudioOut.log" + own},
        {{"record=" + (work_.path() / "takes" / "take.wav").string(),
          "bandsout=" + (work_.path() / "take-link.wav").string()},
         "record=" + (work_.path() / "takes" / "take.wav").string() + " is bandsout=" +
             (work_.path() / "take-link.wav").string() + own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        prompter_.errors.clear();
        std::vector<std::string> options = {organJson(), logicJson()};
        options.insert(options.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(run(line(options, "play")), 1);
        ASSERT_EQ(prompter_.errors.size(), 1u);
        EXPECT_EQ(prompter_.errors[0].second, c.refusal);
        EXPECT_FALSE(std::filesystem::exists(work_.path() / "takes" / "take.wav"));
    }
}

// The start log, emptied and written by every start in the current folder, is never one of the
// run's inputs: a document named so on the command line, a link to one, a link to one of the
// organ's recordings. The start is refused naming both and the input keeps its bytes; the log was
// emptied first, losing the organ's document or recording.
TEST_F(PlayerEntry, TheStartLogNeverTakesThePlaceOfOneOfTheRunsInputs) {
    // A copy of the organ of its own: a start that emptied one of its files harms no other test.
    const auto organ = work_.path() / "organ";
    std::filesystem::copy(organFolder_->path(), organ, std::filesystem::copy_options::recursive);
    const auto keyFile = work_.path() / "content.key";
    sonnarius::fixtures::writeWholeFile(keyFile, std::string(64, 'a') + "\n");
    std::filesystem::permissions(keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto log = work_.path() / "SonnariusStart_v140.log";
    const auto recording = organ / "Principal8" / "Close" / "Main" / "048.wav";
    ASSERT_TRUE(std::filesystem::is_regular_file(recording));
    const auto args = [&](std::vector<std::string> options) {
        std::vector<std::string> a = {"SonnariusPerfHost", organ.string(), "-1", "mme", "0", "play", "1", "mainstream"};
        a.insert(a.end(), options.begin(), options.end());
        return a;
    };
    const std::string organArg = "organjson=" + (organ / "organ.json").string();
    const std::string logicArg = "logicjson=" + (organ / "logic.json").string();
    struct Case {
        std::string name;
        std::filesystem::path input;     // the file the log is
        bool link;                       // the log a link to it, else the input renamed as the log
        std::vector<std::string> options;
        std::string named;               // how the refusal names the input
    };
    const std::vector<Case> cases = {
        {"the organ named as the log", organ / "organ.json", false,
         {"organjson=SonnariusStart_v140.log", logicArg},
         "the organ project of organjson=SonnariusStart_v140.log"},
        {"a link to the logic document", organ / "logic.json", true, {organArg, logicArg},
         "the logic document of logicjson=" + (organ / "logic.json").string()},
        {"a link to the key file", keyFile, true, {organArg, logicArg, "samplekeyfile=" + keyFile.string()},
         "the key file of samplekeyfile=" + keyFile.string()},
        {"a link to a recording of the organ", recording, true, {organArg, logicArg},
         "the organ's recording " + recording.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter_.errors.clear();
        std::filesystem::remove(log);
        const std::string before = readText(c.input);
        if (c.link)
            std::filesystem::create_symlink(c.input, log);
        else
            std::filesystem::copy_file(c.input, log);
        const std::string input = readText(log);
        EXPECT_EQ(run(args(c.options)), 1);
        ASSERT_EQ(prompter_.errors.size(), 1u);
        EXPECT_EQ(prompter_.errors[0].second, "the start log " + log.string() + " is " + c.named +
                                                  ": the start log never takes the place of one of the run's inputs");
        EXPECT_EQ(readText(log), input);
        EXPECT_EQ(readText(c.input), before);
    }
    // A start refused before its organ is read (a malformed key) leaves a log that is a link to its
    // organ's document as it is too.
    std::filesystem::remove(log);
    std::filesystem::create_symlink(organ / "organ.json", log);
    const std::string document = readText(organ / "organ.json");
    prompter_.errors.clear();
    EXPECT_EQ(run(args({organArg, "samplekey=abc"})), 1);
    ASSERT_EQ(prompter_.errors.size(), 1u);
    EXPECT_EQ(prompter_.errors[0].first, "WAX");
    EXPECT_EQ(readText(organ / "organ.json"), document);
    // The organ, its recordings and the key are whole: a log of its own lets the start go on.
    std::filesystem::remove(log);
    prompter_.errors.clear();
    EXPECT_EQ(run(args({organArg, logicArg, "samplekeyfile=" + keyFile.string()})), 0);
    EXPECT_TRUE(prompter_.errors.empty());
    EXPECT_NE(readText(log).find("mode="), std::string::npos) << readText(log);
}

// A name with a line break (or another control character) never splits a message's line: it is
// shown quoted, its control characters escaped, in a refusal as in a sample error's "File:" line
// of the start log, which the launcher reads line by line.
TEST_F(PlayerEntry, ANameWithALineBreakNeverSplitsAMessagesLine) {
    const std::string work = work_.path().string();
    prompter_.errors.clear();
    EXPECT_EQ(run(line({"organjson=" + work + "/no\nne.json"})), 1);
    ASSERT_EQ(prompter_.errors.size(), 1u);
    EXPECT_EQ(prompter_.errors[0].second, "organjson= \"" + work + "/no\\nne.json\" does not exist");
    prompter_.errors.clear();
    EXPECT_EQ(run(line({organJson(), logicJson(), "midibench=" + work + "/pie\rce.mid"}, "midionly")), 1);
    ASSERT_EQ(prompter_.errors.size(), 1u);
    EXPECT_EQ(prompter_.errors[0].second, "Cannot open midibench file: \"" + work + "/pie\\rce.mid\" does not exist");
    // An organ under a sample root whose name has a line break, one of its recordings missing.
    const auto root = work_.path() / "organ\nroot";
    std::filesystem::copy(organFolder_->path(), root, std::filesystem::copy_options::recursive);
    std::filesystem::remove(root / "Principal8" / "Close" / "Main" / "048.wav");
    std::vector<std::string> args = {"SonnariusPerfHost", root.string(), "-1", "mme", "0", "play", "1", "mainstream",
                                     "organjson=" + (root / "organ.json").string(),
                                     "logicjson=" + (root / "logic.json").string()};
    EXPECT_EQ(run(args), 1);
    const std::string log = readText(work_.path() / "SonnariusStart_v140.log");
    const std::string shown = "\"" + work + "/organ\\nroot/Principal8/Close/Main/048.wav\"";
    EXPECT_NE(log.find("Sample error: cannot open " + shown), std::string::npos) << log;
    EXPECT_NE(log.find("\nFile: " + shown + "\r\n"), std::string::npos) << log;
}

// Every output of the run is checked before loading for every reason its write would refuse it at
// the end, in that write's words, each refusal naming the option and the path (a name too long
// used to fail only after loading, naming the temporary file; a folder or a file in the current
// folder in a table's place, once the whole benchmark had played).
TEST_F(PlayerEntry, EveryOutputIsCheckedBeforeLoadingAsItsWriteWouldCheckIt) {
    const std::string w = work_.path().string();
    const std::string tooLong = w + "/" + std::string(252, 'n') + ".wav";
    sonnarius::fixtures::writeWholeFile(work_.path() / "a-file", "x");
    std::filesystem::create_directory(work_.path() / "folder.wav");
    std::filesystem::create_symlink(work_.path() / "nowhere" / "take.wav", work_.path() / "dangling.wav");
    struct Case {
        std::vector<std::string> options;
        std::string said;
        const char* mode = "play";
    };
    const std::vector<Case> cases = {
        {{"record=" + tooLong},
         "record=" + tooLong + ": cannot replace " + tooLong +
             ": its name is 256 bytes long, longer than the 255 a file name may have there"},
        {{"record=" + w + "/folder.wav"},
         "record=" + w + "/folder.wav: cannot replace " + w + "/folder.wav: it is a folder, not a regular file"},
        {{"record=" + w + "/new-folder/"},
         "record=" + w + "/new-folder/: cannot replace " + w + "/new-folder/: it names a folder (it ends in /), not a file"},
        {{"record=" + w + "/a-file/take.wav"},
         "record=" + w + "/a-file/take.wav: cannot replace " + w + "/a-file/take.wav: system error 20 (Not a directory)"},
        {{"record=" + w + "/dangling.wav"},
         "record=" + w + "/dangling.wav: cannot create a temporary file beside " + w + "/nowhere/take.wav: the folder " +
             w + "/nowhere does not exist"},
        {{"bandsout=" + w + "/folder.wav"},
         "bandsout=" + w + "/folder.wav: cannot replace " + w + "/folder.wav: it is a folder, not a regular file"},
    };
    // A name with a line break is shown quoted, so the refusal stays one line.
    const std::string broken = w + "/no/a\nb.wav";
    prompter_.errors.clear();
    EXPECT_EQ(run(line({organJson(), logicJson(), "record=" + broken})), 1);
    ASSERT_EQ(prompter_.errors.size(), 1u);
    EXPECT_EQ(prompter_.errors[0].second, "record=\"" + w + "/no/a\\nb.wav\": cannot create a temporary file beside \"" +
                                              w + "/no/a\\nb.wav\": the folder " + w + "/no does not exist");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> options = {organJson(), logicJson()};
        options.insert(options.end(), c.options.begin(), c.options.end());
        prompter_.errors.clear();
        EXPECT_EQ(run(line(options, c.mode)), 1);
        ASSERT_EQ(prompter_.errors.size(), 1u);
        EXPECT_EQ(prompter_.errors[0].second, c.said);
        EXPECT_TRUE(sonnarius::base::hasWindowWords(prompter_.errors[0].second)) << prompter_.errors[0].second;
        EXPECT_EQ(readText(work_.path() / "SonnariusStart_v140.log").find("BEGIN startup cache"), std::string::npos);
    }
    // A folder in the place of a benchmark table in the current folder, written only once the
    // whole piece has played.
    const std::string table = "SonnariusBenchmark_v155_full.csv";
    std::filesystem::create_directory(work_.path() / table);
    const auto piece = sonnarius::demo::demoPieceSmf();
    sonnarius::fixtures::writeWholeFile(work_.path() / "piece.mid", std::string(piece.begin(), piece.end()));
    prompter_.errors.clear();
    EXPECT_EQ(run(line({organJson(), logicJson(), "midibench=" + (work_.path() / "piece.mid").string()}, "midionly")), 1);
    ASSERT_EQ(prompter_.errors.size(), 1u);
    EXPECT_EQ(prompter_.errors[0].second,
              "the benchmark table " + table + ": cannot replace " + table + ": it is a folder, not a regular file");
}

// Every input is opened without waiting on it and read only when it is a regular file of bounded
// size: a FIFO nobody writes and a link to /dev/zero in each input's place end the start at once
// with the file named (they used to hang it, or grow its memory by a gigabyte a second). The
// startup cache is no input the start needs: in a FIFO's place it is rebuilt and not saved, both
// named.
TEST_F(PlayerEntry, AFifoOrADeviceInAnInputsPlaceEndsTheStartWithTheFileNamed) {
    const auto& organ = organFolder_->path();
    const auto piece = sonnarius::demo::demoPieceSmf();
    sonnarius::fixtures::writeWholeFile(work_.path() / "piece.mid", std::string(piece.begin(), piece.end()));
    // A copy of the organ whose one recording is spoilt, the shared one staying whole.
    const auto copy = work_.path() / "organ";
    std::filesystem::copy(organ, copy, std::filesystem::copy_options::recursive);
    const auto recording = copy / "Principal8" / "Close" / "Main" / "048.wav";
    for (const char* kind : {"fifo", "zero"}) {
        SCOPED_TRACE(kind);
        const auto spoilt = work_.path() / (std::string(kind) + ".input");
        std::optional<sonnarius::fixtures::WaitingFifo> fifo;
        if (std::string(kind) == "fifo")
            fifo.emplace(spoilt);
        else
            std::filesystem::create_symlink("/dev/zero", spoilt);
        const std::string named = spoilt.string() + (fifo ? " is a FIFO" : " is a character device");
        struct Case {
            std::vector<std::string> options;
            std::string said;
        };
        const std::vector<Case> cases = {
            {{"organjson=" + spoilt.string(), logicJson(), "midibench=" + (work_.path() / "piece.mid").string()},
             "organjson= " + named},
            {{organJson(), "logicjson=" + spoilt.string(), "midibench=" + (work_.path() / "piece.mid").string()},
             "Cannot open logicjson file: " + named},
            {{organJson(), logicJson(), "midibench=" + spoilt.string()}, "Cannot open midibench file: " + named},
        };
        for (const Case& c : cases) {
            prompter_.errors.clear();
            EXPECT_EQ(run(line(c.options, "midionly")), 1) << c.options[0];
            ASSERT_EQ(prompter_.errors.size(), 1u) << c.options[0];
            EXPECT_NE(prompter_.errors[0].second.find(c.said), std::string::npos) << prompter_.errors[0].second;
        }
        // A recording of the organ: the loader names it and stops.
        std::filesystem::remove(recording);
        std::optional<sonnarius::fixtures::WaitingFifo> recordingFifo;
        if (fifo)
            recordingFifo.emplace(recording);
        else
            std::filesystem::create_symlink("/dev/zero", recording);
        EXPECT_EQ(run({"SonnariusPerfHost", copy.string(), "-1", "mme", "0", "play", "1", "mainstream",
                       "organjson=" + (copy / "organ.json").string(), "logicjson=" + (copy / "logic.json").string()}),
                  1);
        EXPECT_NE(window_.lastStatus().find("the recording " + recording.string() +
                                            (fifo ? " is a FIFO" : " is a character device")),
                  std::string::npos)
            << window_.lastStatus();
        if (recordingFifo) {
            EXPECT_FALSE(recordingFifo->readerWaited());
        }
        recordingFifo.reset();
        std::filesystem::remove(recording);
        std::filesystem::copy_file(organ / "Principal8" / "Close" / "Main" / "048.wav", recording);
        if (fifo) {
            EXPECT_FALSE(fifo->readerWaited());
        }
    }
    // The startup cache in a FIFO's place.
    const auto cache = work_.path() / "results" / "cache" / "SonnariusStartup-wav.cache";
    std::filesystem::create_directories(cache.parent_path());
    sonnarius::fixtures::WaitingFifo fifo(cache);
    ASSERT_EQ(run(line({organJson(), logicJson()})), 0) << window_.lastStatus();
    const std::string log = readText(work_.path() / "SonnariusStart_v140.log");
    EXPECT_NE(log.find("startup cache rejected: " + cache.string() + ": not a regular file (a FIFO)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("startup cache save FAILED: cannot replace " + cache.string() + ": it is a FIFO"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fifo.readerWaited());
    EXPECT_TRUE(std::filesystem::is_fifo(cache));
}
