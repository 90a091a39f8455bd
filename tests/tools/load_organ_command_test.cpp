/*
 * Runs sntool's load-organ, export and table-dump commands, mostly on a small generated organ, and
 * judges them by exit code, the text on the two output streams and the files left on disk.
 * LoadOrganRun writes that organ into its own temporary folder and keeps one cache path and one
 * settings folder for its lifetime, so a later load() meets what an earlier one left. The order of
 * the runs is therefore part of the first test, where the cache goes from absent to served,
 * outdated and damaged. Results are read through summaryOf, which finds the summary line, and
 * field, which takes one value from it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/pcm24_wav.h"
#include "tests/support/common/temp_folder.h"
#include "tests/tools/sntool_runner.h"

using namespace sonnarius;
using fixtures::sntoolSplit;
using fixtures::SplitRun;

namespace {

// The last line that starts with "layers=" wins; rfind with position 0 tests the prefix only.
// Without such a line the result is empty, which the unwritable cache test uses to tell whether a
// summary was printed at all.
std::string summaryOf(const std::string& out) {
    std::istringstream in(out);
    std::string last;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("layers=", 0) == 0) last = line;
    return last;
}

// Takes the text between "key=" and the next space, or an empty string when the key is absent. The
// first match counts, even inside a longer key. In "layers=8 cache=hit" the key "cache" is found
// at 9 and its value starts at 15; no space follows, so the oversized count makes substr run to
// the end and return "hit".
std::string field(const std::string& summary, const std::string& key) {
    const auto at = summary.find(key + "=");
    if (at == std::string::npos) return {};
    const auto from = at + key.size() + 1;
    return summary.substr(from, summary.find(' ', from) - from);
}

// A small organ of full sets (Main, R0, R1, R2 in one perspective) with looped mains, and the
// settings folder of the cache's per-user secret.
struct LoadOrganRun {
    // The members are initialised before this body runs, so tmp already exists when the first file
    // is written, although it is declared further down.
    LoadOrganRun() {
        std::string pipes;
        // Two notes of four layers make eight recordings. The export test counts on these numbers,
        // so another note range or layer list also changes its expected samples, layers and
        // records.
        for (int note = 60; note <= 61; ++note) {
            std::string layers;
            for (const char* layer : {"Main", "R0", "R1", "R2"}) {
                // The path is relative to organ(), which load() passes as the sample root; the
                // same string places the file on disk and names it in the JSON.
                const std::string rel = std::string("P8/close/") + layer + "/" + std::to_string(note) + ".wav";
                fixtures::WavSpec spec;
                // Only the main is long enough for its loop, which ends at frame 30000 of 40000;
                // the other layers have 12000 frames, no loop, and a cue at 2000.
                spec.frames = std::string(layer) == "Main" ? 40000 : 12000;
                if (std::string(layer) == "Main") spec.loops = {{10000, 30000}};
                spec.unityNote = static_cast<std::uint32_t>(note);
                spec.cue = std::string(layer) == "Main" ? 0 : 2000;
                // The four layers of one note share a seed, and the two notes have different ones.
                spec.seed = static_cast<std::uint32_t>(note);
                std::filesystem::create_directories((organ() / rel).parent_path());
                fixtures::writePcm24Wav(organ() / rel, spec);
                // The separator goes before each entry but the first, since JSON allows no
                // trailing comma; the pipes below are joined in the same way.
                layers += std::string(layers.empty() ? "" : ", ") + "\"" + layer + "\": {\"files\": {\"p1\": \"" + rel +
                          "\"}}";
            }
            pipes += std::string(pipes.empty() ? "" : ",\n") + "{\"note\": " + std::to_string(note) +
                     ", \"layers\": {" + layers + "}}";
        }
        // The rank and the stop span keys 36 to 96, while the pipe list holds just notes 60 and
        // 61.
        const std::string json =
            R"({"format": "sonnarius-organ-project", "schemaVersion": 1,
 "organ": {"name": "t", "perspectives": [{"id": "p1", "folder": "close"}]},
 "manuals": [{"id": 1, "lowKey": 36, "highKey": 96, "name": "Great"}],
 "ranks": [{"id": 1, "name": "P8", "samplePath": "P8", "baseHarm": 8, "lowNote": 36, "highNote": 96, "pipes": [)" +
            pipes + R"(]}],
 "stops": [{"id": "p8", "name": "P8", "manualId": 1,
            "mappings": [{"rankId": 1, "lowKey": 36, "highKey": 96, "offset": 0}]}],
 "couplers": []})";
        fixtures::writeWholeFile(organ() / "organ.json", json);
    }
    std::filesystem::path organ() const { return tmp / "organ"; }
    std::filesystem::path cache() const { return tmp / "start.cache"; }
    // Each call names the same cache file, so a second call tests what the first one saved. The
    // extra arguments go after the fixed ones; a test that needs another cache path has to build
    // its own argument list.
    SplitRun load(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"load-organ",      (organ() / "organ.json").string(),
                                         "--sample-root",   organ().string(),
                                         "--startup-cache", cache().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return sntoolSplit(tmp, args);
    }

    fixtures::TempFolder tmp;
    // Must stay below tmp: members are initialised in the order of declaration, and this one reads
    // tmp for its value.
    fixtures::ScopedEnv settings{"APPDATA", (tmp / "settings").c_str()};
};

}  // namespace

TEST(LoadOrganCommand, RebuildsThenHitsAndRebuildsAfterATouchOrDamage) {
    LoadOrganRun run;
    // No cache file exists yet, so this run has to analyse the organ and save the result that the
    // next run is served from.
    const SplitRun cold = run.load();
    ASSERT_EQ(cold.exitCode, 0) << cold.err;
    EXPECT_EQ(field(summaryOf(cold.out), "cache"), "rebuilt") << cold.out;
    EXPECT_NE(field(summaryOf(cold.out), "analysed"), "0") << cold.out;
    EXPECT_NE(cold.out.find("END startup cache: rebuild required"), std::string::npos) << cold.out;
    EXPECT_NE(cold.out.find("END startup cache save"), std::string::npos) << cold.out;
    EXPECT_EQ(cold.out.find("FAILED"), std::string::npos) << cold.out;

    // Nothing changed since the cold run, so the cache must be a hit; the phase dump of note 60 is
    // asked for on top of that.
    const SplitRun warm = run.load({"--dump-phase", "1:60"});
    ASSERT_EQ(warm.exitCode, 0) << warm.err;
    const std::string summary = summaryOf(warm.out);
    EXPECT_EQ(field(summary, "cache"), "hit") << warm.out;
    EXPECT_EQ(field(summary, "analysed"), "0") << warm.out;
    // A cache hit must account for as many layers as the rebuild did, so a cache that lost some of
    // them is noticed.
    EXPECT_EQ(field(summary, "layers"), field(summaryOf(cold.out), "layers"));
    EXPECT_NE(warm.out.find("END startup cache: hit"), std::string::npos) << warm.out;
    EXPECT_NE(warm.out.find("analysed=1"), std::string::npos) << warm.out;  // the dumped pipe's phase data

    // One touched sample: that record is rebuilt, the rest still served.
    std::filesystem::path touched;
    // Directory iteration has no fixed order, so this may be the R1 recording of either note; the
    // test holds for both.
    for (const auto& e : std::filesystem::recursive_directory_iterator(run.organ()))
        if (e.path().extension() == ".wav" && e.path().parent_path().filename() == "R1") {
            touched = e.path();
            break;
        }
    // Stops here if no recording was found, because last_write_time throws on an empty path.
    ASSERT_FALSE(touched.empty());
    // The new time is counted from the file's own old time, so it surely differs, and the bytes
    // stay as they were: the time alone has to make the record outdated.
    std::filesystem::last_write_time(touched, std::filesystem::last_write_time(touched) + std::chrono::seconds(5));
    const SplitRun afterTouch = run.load();
    ASSERT_EQ(afterTouch.exitCode, 0) << afterTouch.err;
    // One outdated record is enough for the summary to say "rebuilt"; the count of 1 in the log
    // line below shows that no other sample was read again.
    EXPECT_EQ(field(summaryOf(afterTouch.out), "cache"), "rebuilt") << afterTouch.out;
    EXPECT_NE(afterTouch.out.find("1 sample file changed since the save, read again from the file: "),
              std::string::npos)
        << afterTouch.out;
    // A hit now proves that the run after the touch saved the cache again with the new time;
    // otherwise the same sample would be found changed once more.
    EXPECT_EQ(field(summaryOf(run.load().out), "cache"), "hit");

    // A damaged file: rebuilt, and the log says why.
    std::string bytes = fixtures::readWholeFile(run.cache());
    // Flipping one bit with XOR always changes the byte and keeps the file's length, so the damage
    // can't be noticed by size.
    bytes[bytes.size() / 2] ^= 0x10;
    fixtures::writeWholeFile(run.cache(), bytes);
    const SplitRun damaged = run.load();
    ASSERT_EQ(damaged.exitCode, 0) << damaged.err;
    EXPECT_EQ(field(summaryOf(damaged.out), "cache"), "rebuilt") << damaged.out;
    EXPECT_NE(damaged.out.find("startup cache rejected: authentication failed"), std::string::npos) << damaged.out;
}

// A startup cache the command line names that cannot be written (a device, a folder, a FIFO, a
// drive that fills: here a file size limit), or that is off because its secret cannot be made (the
// settings folder is a file), is an output not written: said, named again last, and the command
// fails; a file there keeps what it held. It was said as "startup cache not saved: …", exit code 0.
TEST(LoadOrganCommand, AStartupCacheThatCannotBeWrittenFailsTheCommand) {
    LoadOrganRun run;
    // Made first to prove that this organ loads and saves normally, and to learn how large its
    // cache is.
    const SplitRun fresh = run.load();
    ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
    const auto cacheBytes = std::filesystem::file_size(run.cache());
    const auto folder = run.tmp / "a-folder";
    const auto fifo = run.tmp / "a-fifo";
    const auto full = run.tmp / "full.cache";
    // Must outlive the table of cases, which keeps a bare pointer into this path's text as its
    // settings value.
    const auto notAFolder = run.tmp / "not-a-folder";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The text is a marker: it is compared after the loop to show that a write that failed halfway
    // left the earlier file whole.
    fixtures::writeWholeFile(full, "an earlier cache");
    fixtures::writeWholeFile(notAFolder, "a file");
    const struct {
        const char* name;
        std::filesystem::path file;
        std::uint64_t sizeLimit;  // 0: none
        const char* settings;     // APPDATA for the run; null: the run's own folder
        std::string why;          // how the failure begins
    } cases[] = {
        {"a device", "/dev/full", 0, nullptr,
         "cannot replace /dev/full: it is a character device, not a regular file"},
        {"a folder", folder, 0, nullptr, "cannot replace " + folder.string() + ": it is a folder, not a regular file"},
        {"a FIFO", fifo, 0, nullptr, "cannot replace " + fifo.string() + ": it is a FIFO, not a regular file"},
        {"a drive that fills", full, cacheBytes / 2, nullptr, "cannot write " + full.string()},
        {"a cache without its secret", run.tmp / "off.cache", 0, notAFolder.c_str(),
         "the cache is off: the settings folder " + (notAFolder / "Sonnarius").string() + " cannot be used: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<fixtures::ScopedEnv> settings;
        // Built only for the case that needs it and gone at the end of the iteration, so the other
        // cases run with the settings folder of LoadOrganRun.
        if (c.settings != nullptr) settings.emplace("APPDATA", c.settings);
        std::optional<fixtures::FileSizeLimit> limit;
        // Half the size of a real cache lets the write begin but not finish.
        if (c.sizeLimit != 0) limit.emplace(c.sizeLimit);
        // load() isn't used here because it would name the run's own cache beside the one under
        // test.
        const SplitRun r = sntoolSplit(run.tmp, {"load-organ", (run.organ() / "organ.json").string(), "--sample-root",
                                                 run.organ().string(), "--startup-cache", c.file.string()});
        limit.reset();
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const std::string said = "sntool: not written: startup cache " + c.file.string() + ": " + c.why;
        // If the message stood there once, find and rfind would give the same position; different
        // positions prove that it was said at least twice.
        const std::size_t first = r.err.find(said);
        ASSERT_NE(first, std::string::npos) << r.err;
        EXPECT_NE(r.err.rfind(said), first) << "named again last\n" << r.err;
        // The summary must still be printed: the organ loads, and only the output that could not
        // be written makes the exit code 1.
        EXPECT_NE(summaryOf(r.out), "") << r.out;
    }
    EXPECT_EQ(fixtures::readWholeFile(full), "an earlier cache");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_FALSE(std::filesystem::exists(run.tmp / "off.cache"));
}

TEST(LoadOrganCommand, ExportedTablesAreReadBackByTableDump) {
    LoadOrganRun run;
    const SplitRun exported =
        sntoolSplit(run.tmp, {"export", (run.organ() / "organ.json").string(), "--sample-root", run.organ().string(),
                              "--bandsout", (run.tmp / "bands.tbl").string(), "--qualityout",
                              (run.tmp / "quality.tbl").string(), "--derivedout", (run.tmp / "derived.tbl").string()});
    ASSERT_EQ(exported.exitCode, 0) << exported.err << exported.out;
    // Two notes are the samples and two times four recordings are the layers, which is also why
    // the band table has 2 records and the quality table 8.
    EXPECT_NE(exported.out.find("band profiles: 2 samples, 8 layers analysed, 0 without usable signal"),
              std::string::npos)
        << exported.out;
    EXPECT_NE(exported.out.find("band profiles exported, exiting"), std::string::npos) << exported.out;
    EXPECT_NE(exported.out.find("repitch quality: 8 samples"), std::string::npos) << exported.out;
    EXPECT_NE(exported.out.find("derived values exported, exiting"), std::string::npos) << exported.out;
    const struct {
        const char* file;
        const char* head;
    } tables[] = {{"bands.tbl", "SNBND001 2 records\n"},
                  {"quality.tbl", "SNQLT001 8 records\n"},
                  {"derived.tbl", "SNDRV001 2 records\n"}};
    for (const auto& t : tables) {
        const SplitRun dump = sntoolSplit(run.tmp, {"table-dump", (run.tmp / t.file).string()});
        ASSERT_EQ(dump.exitCode, 0) << dump.err;
        // Compares the start of the dump only, newline included, so the record count must match
        // exactly while the records themselves stay open.
        EXPECT_EQ(dump.out.rfind(t.head, 0), 0u) << dump.out;
    }
    // A readable file that is no table gives 1, apart from the 2 that a malformed command line
    // gives.
    EXPECT_EQ(sntoolSplit(run.tmp, {"table-dump", (run.organ() / "organ.json").string()}).exitCode, 1);
}

TEST(LoadOrganCommand, MalformedLinesExitWithTwo) {
    fixtures::TempFolder tmp;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"load-organ"},
             {"load-organ", "o.json"},
             {"load-organ", "o.json", "--sample-root", "x", "--mode", "fast"},
             {"load-organ", "o.json", "--sample-root", "x", "--dump-phase", "1-60"},
             {"load-organ", "o.json", "--sample-root", "x", "--sampleformat", "wax"},
             {"export", "o.json", "--sample-root", "x"},
             {"table-dump"},
         }) {
        // The last argument names the case in a failure message, so it should differ from row to
        // row.
        const SplitRun run = sntoolSplit(tmp, args);
        EXPECT_EQ(run.exitCode, 2) << args.back();
        EXPECT_EQ(run.out, "") << args.back();
    }
}

// The loaders' lines never go into the current folder, where they would land in whatever stands
// there (here a link to the organ's document, which a sample error's lines made unreadable): without
// a results folder they stay in memory.
TEST(LoadOrganCommand, TheStartLogNeverGoesIntoTheCurrentFolder) {
    LoadOrganRun run;
    std::filesystem::remove(run.organ() / "P8" / "close" / "Main" / "60.wav");  // a sample error
    std::filesystem::create_symlink(run.organ() / "organ.json", run.tmp / "SonnariusStart_v140.log");
    // Read before the run, since a log written through the link would change this very file.
    const std::string document = fixtures::readWholeFile(run.organ() / "organ.json");
    const SplitRun r = run.load();
    // Shows that the run did produce loader lines; without them an unchanged document would prove
    // nothing.
    EXPECT_NE(r.err.find("Sample error: cannot open "), std::string::npos) << r.err;
    EXPECT_EQ(fixtures::readWholeFile(run.organ() / "organ.json"), document);
}
