/*
 * Tests the way of an organ project from JSON text to the loaded organ. One valid document,
 * kProjectOrgan, serves most tests: it is built and compared as a text listing, edited one rule at
 * a time to provoke refusals, and written to disk or served by a container to test file reading
 * and its size limit. Further tests cover how sample references are resolved below the sample
 * root, and the extra conditions an organ must meet to become the current one. Text built directly
 * gives bare messages, while loading by path puts the file name in front.
 */
#include "player/organ/organ_project.h"
#include "common/installed.h"
#include "player/base/file_contents.h"
#include "player/organ/organ_sample_path.h"
#include "player/organ/organ_startup.h"
#include "tests/support/common/error_text.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/organ/scoped_loaded_organ.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace sonnarius::base;

using namespace sonnarius;
using namespace sonnarius::organ;

namespace {
// Besides ordinary entries the document holds odd ones that must be tolerated: a fractional
// manualId in a division, an empty and a numeric file entry, a derived stop on manual 99, a null
// derived flag and a visible flag that is a string. The rule table finds its places by exact text
// and takes the first match, so a change of spacing or order here can break rows or make them edit
// another entry.
const std::string kProjectOrgan = R"({
 "format": "sonnarius-organ-project",
 "schemaVersion": 1,
 "organ": {"name": "Test Organ", "perspectives": [
   {"id": "p1", "folder": "Close"}, {"id": "p2", "folder": "Rear", "displayName": "Far"}]},
 "divisions": [{"id": "GO", "manualId": 1}, {"id": "SW", "name": "Swell", "manualId": 2.5}],
 "manuals": [{"id": 1, "lowKey": 36, "highKey": 96, "name": "Great"},
             {"id": 2, "lowKey": 36, "highKey": 96, "name": "Swell"}],
 "ranks": [
  {"id": 10, "name": "Principal 8", "baseHarm": 8, "lowNote": 36, "highNote": 96, "samplePath": "principal",
   "pipes": [{"note": 36, "layers": {"Main": {"files": {"p1": "principal/036.wav", "p2": "", "p3": 5}},
                                     "R0": {"files": {"p1": "principal/036-r0.wav"}}}},
             {"note": 37, "releaseDecisionMs": {"tR1Ms": 100, "tR2Ms": 300}}]},
  {"id": 20, "name": "Trumpet", "baseHarm": 4, "lowNote": 40, "highNote": 90, "percussive": true, "divisionId": "SW"}
 ],
 "stops": [
  {"id": "s1", "name": "Principal", "manualId": 1, "mappings": [{"rankId": 10, "lowKey": 36, "highKey": 96, "offset": 0}]},
  {"id": "gone", "name": "Derived", "manualId": 99, "derived": true},
  {"id": "s2", "name": "Trumpet", "manualId": 2, "derived": null, "mappings": [{"rankId": 20, "lowKey": 40, "highKey": 90, "offset": -12}]}
 ],
 "couplers": [{"id": "c1", "name": "Swell to Great", "inputManualId": 1, "outputManualId": 2, "offset": 0, "visible": "no"},
              {"id": "c2", "name": "Octave", "inputManualId": 2, "outputManualId": 2, "offset": 12, "visible": false}]
})";

// Skips the file layer, so the messages carry no path, and a byte-order mark or a size limit plays
// no part.
organ::Organ buildFrom(const std::string& text) {
    return organ::buildOrgan(organ::OrganJsonReader(text).parseDocument());
}

// An empty result means the organ was built. Only std::runtime_error is turned into text; another
// exception type would end the test.
std::string projectLoadError(const std::string& text) {
    try {
        buildFrom(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Renders the model as text, so that one comparison covers its contents and a failure shows the
// differing line. Manuals, ranks, stops and couplers are walked in the order of their keyed
// containers, perspectives and divisions in list order, and the expected text relies on both.
std::string describe(const organ::Organ& organ) {
    std::ostringstream out;
    out << organ.name << "\n";
    for (const auto& p : organ.perspectives)
        out << "perspective " << p.id << " " << p.folder << " " << p.displayName << "\n";
    for (const auto& d : organ.divisions) out << "division " << d.id << " " << d.name << " " << d.manualId << "\n";
    for (const auto& [id, m] : organ.manuals)
        out << "manual " << id << " " << m.lowKey << ".." << m.highKey << " " << m.name << "\n";
    for (const auto& [id, r] : organ.ranks) {
        // The quotes make an empty path or division visible in the listing.
        out << "rank " << id << " " << r.name << " " << r.lowNote << ".." << r.highNote << " harm " << r.baseHarm
            << (r.percussive ? " percussive" : "") << " path '" << r.samplePath << "' division '" << r.divisionId
            << "'\n";
        for (const auto& [note, pipe] : r.pipes) {
            out << " pipe " << note << " " << pipe.tR1Ms << "/" << pipe.tR2Ms;
            // Prints the file entries that are stored, so an entry dropped during the build shows
            // by its absence.
            for (const auto& [layer, files] : pipe.layers) {
                out << " " << layer << "{";
                for (const auto& [perspective, file] : files) out << perspective << "=" << file << ";";
                out << "}";
            }
            out << "\n";
        }
    }
    for (const auto& [id, s] : organ.stops) {
        out << "stop " << id << " " << s.name << " manual " << s.manualId;
        for (const auto& m : s.mappings)
            out << " [" << m.rankId << " " << m.lowKey << ".." << m.highKey << " " << m.offset << "]";
        out << "\n";
    }
    for (const auto& [id, c] : organ.couplers) {
        out << "coupler " << id << " " << c.name << " " << c.inputManualId << "->" << c.outputManualId << " "
            << c.offset << (c.visible ? " visible" : " hidden") << "\n";
    }
    return out.str();
}

using ContainerFileFn = bool (*)(const std::filesystem::path&, std::string&);

// A container's plain files served by a function, installed for the guard's scope.
class HookGuard final : public ContainerFiles {
public:
    // Takes a plain function pointer, so a capturing lambda can't be passed; data for the function
    // has to live outside, as hookBytes does.
    explicit HookGuard(ContainerFileFn fn) : fn_(fn) {}
    bool read(const std::filesystem::path& path, std::string& bytes) const override { return fn_(path, bytes); }

private:
    // Must stay declared before installed_: members are initialised in this order and destroyed in
    // reverse, so the function is set before the guard is installed and outlives the installation.
    ContainerFileFn fn_;
    sonnarius::Installed<ContainerFiles> installed_{*this};
};
}  // namespace

// Missing values are filled in from neighbours or constants: p1 shows its folder as display name,
// division GO shows its id as name, and pipe 36 gets the release times 150/250. The fractional
// manualId 2.5 becomes 0 instead of an error. The empty and numeric files of pipe 36 are left out,
// the derived stop gone is missing altogether, and the string "no" for visible leaves the coupler
// visible.
TEST(LoadOrganProject, BuildsTheModelWithItsDefaults) {
    EXPECT_EQ(describe(buildFrom(kProjectOrgan)),
              "Test Organ\n"
              "perspective p1 Close Close\n"
              "perspective p2 Rear Far\n"
              "division GO GO 1\n"
              "division SW Swell 0\n"
              "manual 1 36..96 Great\n"
              "manual 2 36..96 Swell\n"
              "rank 10 Principal 8 36..96 harm 8 path 'principal' division ''\n"
              " pipe 36 150/250 Main{p1=principal/036.wav;} R0{p1=principal/036-r0.wav;}\n"
              " pipe 37 100/300\n"
              "rank 20 Trumpet 40..90 harm 4 percussive path '' division 'SW'\n"
              "stop s1 Principal manual 1 [10 36..96 0]\n"
              "stop s2 Trumpet manual 2 [20 40..90 -12]\n"
              "coupler c1 Swell to Great 1->2 0 visible\n"
              "coupler c2 Octave 2->2 12 hidden\n");
}

// Each row makes one replacement in the valid document and names the message it must cause, or
// none if the organ still loads.
TEST(LoadOrganProject, RulesAreCheckedInDocumentOrder) {
    struct Row {
        std::string from;
        std::string to;
        std::string message;  // empty: the organ loads
    };
    // Some rows rest on which check comes first. Four perspectives with p1 repeated give the limit
    // of three, not the duplicate. The derived stop may take the id s1, because it is skipped
    // before ids are compared. A lone tR1Ms of 260 fails against the default tR2Ms of 250, and
    // equal times fail as well, while "x" and 300.5 aren't integers and fall back to 150 and 250.
    // The integer check itself accepts 1.0 as a schema version but not 1.5.
    const Row rows[] = {
        {R"("schemaVersion": 1,)", R"("schemaVersion": 1.0,)", ""},
        {R"("schemaVersion": 1,)", R"("schemaVersion": 1.5,)", "Organ JSON: missing/invalid integer 'schemaVersion'"},
        {R"("schemaVersion": 1,)", "", "Organ JSON: missing/invalid integer 'schemaVersion'"},
        // The refusal says what the document holds and what it would need.
        {R"("schemaVersion": 1,)", R"("schemaVersion": 2,)",
         "Unsupported organ format/schemaVersion: found \"schemaVersion\": 2; expected \"format\": "
         "\"sonnarius-organ-project\" with \"schemaVersion\": 1"},
        {R"("sonnarius-organ-project")", R"("other-project")",
         "Unsupported organ format/schemaVersion: found \"format\": \"other-project\"; expected \"format\": "
         "\"sonnarius-organ-project\" with \"schemaVersion\": 1"},
        {R"("format": "sonnarius-organ-project",)", "",
         "Unsupported organ format/schemaVersion: found no \"format\"; expected \"format\": "
         "\"sonnarius-organ-project\" with \"schemaVersion\": 1"},
        {R"("format": "sonnarius-organ-project",)", R"("format": 1,)",
         "Unsupported organ format/schemaVersion: found a \"format\" that is no string; expected \"format\": "
         "\"sonnarius-organ-project\" with \"schemaVersion\": 1"},
        {R"("name": "Test Organ")", R"("name": "")", "Organ JSON: missing/invalid 'name'"},
        {R"("organ": {)", R"("organX": {)", "Organ JSON: missing/invalid 'name'"},
        {R"("displayName": "Far"}])",
         R"("displayName": "Far"}, {"id": "p3", "folder": "Mid"}, {"id": "p1", "folder": "Close"}])",
         "Engine currently supports up to three perspectives"},
        {R"({"id": "p2", "folder": "Rear")", R"({"id": "p1", "folder": "Rear")", "Duplicate perspective"},
        {R"("folder": "Rear")", R"("folder": "Close")", "Duplicate perspective"},
        {R"("folder": "Rear")", R"("folder": 3)", "Organ JSON: missing/invalid 'folder'"},
        {R"({"id": "GO", )", R"({)", "Organ JSON: missing/invalid 'id'"},
        {R"("highKey": 96, "name": "Great")", R"("highKey": 128, "name": "Great")", "Invalid/duplicate manual"},
        {R"("lowKey": 36, "highKey": 96, "name": "Great")", R"("lowKey": -1, "highKey": 96, "name": "Great")",
         "Invalid/duplicate manual"},
        {R"("lowKey": 36, "highKey": 96, "name": "Great")", R"("lowKey": 97, "highKey": 96, "name": "Great")",
         "Invalid/duplicate manual"},
        {R"({"id": 2, "lowKey")", R"({"id": 1, "lowKey")", "Invalid/duplicate manual"},
        {R"("name": "Swell"}])", R"("name": ""}])", "Organ JSON: missing/invalid 'name'"},
        {R"("baseHarm": 8, )", "", "Organ JSON: missing/invalid integer 'baseHarm'"},
        {R"("lowNote": 36, "highNote": 96, "samplePath")", R"("lowNote": 97, "highNote": 96, "samplePath")",
         "Invalid rank note range"},
        {R"("lowNote": 40, "highNote": 90)", R"("lowNote": 40, "highNote": 128)", "Invalid rank note range"},
        {R"("samplePath": "principal")", R"("samplePath": "")", ""},
        {R"({"note": 36,)", R"({"note": 30,)", "Pipe note outside rank"},
        {R"({"note": 37,)", R"({"note": 36,)", "Duplicate note in rank"},
        {R"("tR1Ms": 100, "tR2Ms": 300)", R"("tR1Ms": 250, "tR2Ms": 250)", "Invalid release decision times"},
        {R"("tR1Ms": 100, "tR2Ms": 300)", R"("tR1Ms": -1, "tR2Ms": 300)", "Invalid release decision times"},
        {R"("tR1Ms": 100, "tR2Ms": 300)", R"("tR1Ms": 260)", "Invalid release decision times"},
        {R"("tR1Ms": 100, "tR2Ms": 300)", R"("tR1Ms": "x", "tR2Ms": 300.5)", ""},
        {R"({"id": 20, "name": "Trumpet")", R"({"id": 10, "name": "Trumpet")", "Duplicate rank ID"},
        {R"("derived": null)", R"("derived": "yes")", "Organ JSON: stop.derived must be boolean"},
        {R"("derived": null)", R"("derived": 0)", "Organ JSON: stop.derived must be boolean"},
        {R"("derived": null)", R"("derived": false)", ""},
        {R"("id": "gone")", R"("id": "s1")", ""},
        {R"("manualId": 2, "derived")", R"("manualId": 3, "derived")", "Stop with unknown manual"},
        {R"("rankId": 20)", R"("rankId": 21)", "Stop references unknown rank"},
        {R"("offset": -12)", R"("offset": -12.5)", "Organ JSON: missing/invalid integer 'offset'"},
        {R"({"id": "s2")", R"({"id": "s1")", "Duplicate stop ID"},
        // Offsets are added to keys: beyond one key range either way they could only overflow.
        {R"("offset": -12)", R"("offset": -127)", ""},
        {R"("offset": -12)", R"("offset": -128)", "Stop mapping offset out of range (-127..127): stop s2 offset -128"},
        {R"("offset": -12)", R"("offset": 2147483647)",
         "Stop mapping offset out of range (-127..127): stop s2 offset 2147483647"},
        {R"("offset": 12, "visible")", R"("offset": 127, "visible")", ""},
        {R"("offset": 12, "visible")", R"("offset": 128, "visible")",
         "Coupler offset out of range (-127..127): coupler c2 offset 128"},
        {R"("offset": 12, "visible")", R"("offset": -2147483648, "visible")",
         "Coupler offset out of range (-127..127): coupler c2 offset -2147483648"},
        {R"("inputManualId": 1, "outputManualId": 2)", R"("inputManualId": 1, "outputManualId": 5)",
         "Coupler references unknown manual"},
        {R"("inputManualId": 1, "outputManualId": 2)", R"("inputManualId": 5, "outputManualId": 2)",
         "Coupler references unknown manual"},
        {R"({"id": "c2")", R"({"id": "c1")", "Duplicate coupler ID"},
    };
    for (const Row& row : rows) {
        // A new copy per row, so the edits don't pile up.
        std::string text = kProjectOrgan;
        std::size_t at = text.find(row.from);
        // Stops the test if the fixture no longer contains the text; a row that expects the organ
        // to load would otherwise prove nothing.
        ASSERT_NE(at, std::string::npos) << row.from;
        text.replace(at, row.from.size(), row.to);
        EXPECT_EQ(projectLoadError(text), row.message) << row.from << " -> " << row.to;
    }
    // A root that is no object gets the format message too, not one about a missing member.
    EXPECT_EQ(projectLoadError("[]"),
              "Unsupported organ format/schemaVersion: found a document that is no JSON object; expected \"format\": "
              "\"sonnarius-organ-project\" with \"schemaVersion\": 1");
    // The first failing rule names the problem: a bad manual is reported before a bad rank.
    std::string twoFaults = kProjectOrgan;
    // 12 and 18 are the lengths of the searched texts, and the replacements are equally long. Note
    // 30 lies below the rank's low note 36, and the second manual repeats id 1, so either edit
    // alone would be refused.
    twoFaults.replace(twoFaults.find(R"({"note": 36,)"), 12, R"({"note": 30,)");
    twoFaults.replace(twoFaults.find(R"({"id": 2, "lowKey")"), 18, R"({"id": 1, "lowKey")");
    EXPECT_EQ(projectLoadError(twoFaults), "Invalid/duplicate manual");
}

TEST(LoadOrganProject, ReadsTheFileAfterTheByteOrderMark) {
    fixtures::TempFolder tmp;
    // The mark is a literal of its own because a hex escape takes in as many hex digits as follow
    // it.
    fixtures::writeWholeFile(tmp / "organ.json", "\xEF\xBB\xBF" + kProjectOrgan);
    EXPECT_EQ(organ::loadOrganProject((tmp / "organ.json").string()).name, "Test Organ");

    fixtures::writeWholeFile(tmp / "bom-only.json", "\xEF\xBB\xBF");
    EXPECT_EQ(fixtures::errorText([&] { organ::loadOrganProject((tmp / "bom-only.json").string()); }),
              (tmp / "bom-only.json").string() + ": Organ JSON byte 0: empty value");
    // Positions count from after the mark: x is byte 3 of the JSON but byte 6 of the file. The
    // bracket is no hex digit, so it ends the escape and the text can share one literal with the
    // mark.
    fixtures::writeWholeFile(tmp / "offset.json", "\xEF\xBB\xBF[1,x]");
    EXPECT_EQ(fixtures::errorText([&] { organ::loadOrganProject((tmp / "offset.json").string()); }),
              (tmp / "offset.json").string() + ": Organ JSON byte 3: unknown value");

    // A missing file gives a sentence that begins with the path, without the colon that separates
    // a path from a JSON error.
    std::string missing = (tmp / "missing.json").string();
    EXPECT_EQ(fixtures::errorText([&] { organ::loadOrganProject(missing); }), missing + " does not exist");
    // Saved as UTF-16, it is refused naming what it begins with; without a mark, by its zero bytes.
    fixtures::writeWholeFile(tmp / "utf16.json", std::string("\xFF\xFE{\0}\0", 6));
    EXPECT_EQ(fixtures::errorText([&] { organ::loadOrganProject((tmp / "utf16.json").string()); }),
              (tmp / "utf16.json").string() + " begins with a UTF-16LE byte-order mark: documents are read as UTF-8");
    // The length is given because the text holds zero bytes, and a string built from the bare
    // literal would stop at the first one. Here that is the very first byte, which would leave an
    // empty file.
    fixtures::writeWholeFile(tmp / "utf16be.json", std::string("\0{\0}", 4));
    EXPECT_EQ(fixtures::errorText([&] { organ::loadOrganProject((tmp / "utf16be.json").string()); }),
              (tmp / "utf16be.json").string() +
                  " begins with zero bytes between its characters, as UTF-16BE text does: documents are read as UTF-8");
}

// Covers both sides of the limit, 64 * 1024 * 1024 = 67108864 bytes: the exact size must get as
// far as a look at the contents, one byte more must not.
TEST(LoadOrganProject, DocumentsAboveSixtyFourMebibytesAreRefusedUnread) {
    fixtures::TempFolder tmp;
    // Sparse files: "1" and three blanks followed by zero bytes. Exactly 64 MiB is read (and
    // refused for its first NUL, shown with what follows it on its line, cut); one byte more is
    // refused by its size, in every document's words.
    fixtures::writeWholeFile(tmp / "limit.json", "1   ");
    // Growing a file this way fills it with zero bytes, so the first NUL comes right after the
    // three blanks.
    std::filesystem::resize_file(tmp / "limit.json", organ::kMaxOrganDocumentBytes);
    std::string zeros;
    for (int i = 0; i < 41; ++i) zeros += "\\u0000";
    EXPECT_EQ(fixtures::errorText([&] { organ::loadOrganProject((tmp / "limit.json").string()); }),
              (tmp / "limit.json").string() + " holds a NUL byte on line 1 (\"1   " + zeros +
                  "…\"): a text document has none");
    fixtures::writeWholeFile(tmp / "over.json", "1   ");
    std::filesystem::resize_file(tmp / "over.json", organ::kMaxOrganDocumentBytes + 1);
    // The file also holds NUL bytes, so this message shows that the size is checked before the
    // contents.
    EXPECT_EQ(fixtures::errorText([&] { organ::loadOrganProject((tmp / "over.json").string()); }),
              (tmp / "over.json").string() + " is larger than 67108864 bytes, the most a document may have");
}

namespace {
// Kept at namespace scope because the hook is a plain function and has no other way to reach the
// bytes.
std::string hookBytes;
// Answers for organ.json in whatever folder and returns false for other names, leaving the output
// untouched.
bool hookServesOrganJson(const std::filesystem::path& path, std::string& bytes) {
    if (path.filename() != "organ.json") return false;
    bytes = hookBytes;
    return true;
}
}  // namespace

TEST(LoadOrganProject, TheContainerIsAskedFirstAndHeldToTheSameLimit) {
    fixtures::TempFolder tmp;
    // No file is written to the folder, so the load below can succeed only through the hook.
    HookGuard hook(hookServesOrganJson);
    // The byte-order mark is included to show that container bytes get the same treatment as a
    // file from disk.
    hookBytes = "\xEF\xBB\xBF" + kProjectOrgan;
    EXPECT_EQ(organ::loadOrganProject((tmp / "organ.json").string()).ranks.size(), 2u);
    // Blanks alone would be an empty value to the JSON reader, so getting the size message shows
    // that the limit comes first here too.
    hookBytes.assign(organ::kMaxOrganDocumentBytes + 1, ' ');
    EXPECT_EQ(fixtures::errorText([&] { organ::loadOrganProject((tmp / "organ.json").string()); }),
              (tmp / "organ.json").string() + " is larger than 67108864 bytes, the most a document may have");
    hookBytes.clear();
    // clear() keeps the capacity, and this string lives until the program ends; the request lets
    // go of the 64 MiB buffer.
    hookBytes.shrink_to_fit();
}

// A reference is judged by its text: no file is created, and the paths only have to come out
// right.
TEST(ResolveOrganSamplePath, KeepsReferencesInsideTheSampleRoot) {
    organ::OrganRank rank;
    organ::OrganPipe pipe;
    pipe.note = 36;
    pipe.layers["Main"]["p1"] = "";
    rank.pipes[36] = pipe;
    // Puts the reference into the one pipe and returns the path, "(none)" for an empty result or
    // the error text, so that the three outcomes fit one table. It edits rank itself, so the last
    // reference stays in place afterwards.
    auto resolve = [&](const std::string& reference) {
        rank.pipes[36].layers["Main"]["p1"] = reference;
        std::string result;
        try {
            auto path = organ::resolveOrganSamplePath("/root", rank, 36, "p1", "Main");
            result = path ? path->string() : "(none)";
        } catch (const std::runtime_error& e) {
            result = e.what();
        }
        return result;
    };
    const std::string relative = "Organ sample reference must be relative to sample root";
    const std::string leaves = "Organ sample reference leaves sample root";
    struct Row {
        std::string reference;
        std::string result;
    };
    // Backslashes count as separators and come out as slashes. A ".." step is refused even where
    // the path would end up inside the root, as with a/../b.wav, while dots within a name, as in
    // a..b, are fine. A leading separator or a drive letter of either case makes a reference
    // absolute, even C:x.wav without a slash. A harmless "./" is kept as written.
    const Row rows[] = {
        {"principal/036.wav", "/root/principal/036.wav"},
        {"principal\\036.wav", "/root/principal/036.wav"},
        {"./a/b.wav", "/root/./a/b.wav"},
        {"a..b/c.wav", "/root/a..b/c.wav"},
        {"../x.wav", leaves},
        {"a/../b.wav", leaves},
        {"a\\..\\a\\b.wav", leaves},
        {"a/..", leaves},
        {"/abs.wav", relative},
        {"\\abs.wav", relative},
        {"\\\\server\\share\\x.wav", relative},
        {"C:x.wav", relative},
        {"c:/x.wav", relative},
        {"", "(none)"},
    };
    for (const Row& row : rows) EXPECT_EQ(resolve(row.reference), row.result) << row.reference;

    // Sets a valid reference again, so the empty results below come from the missing note,
    // perspective or layer and not from the empty string the table ended with.
    rank.pipes[36].layers["Main"]["p1"] = "x.wav";
    EXPECT_FALSE(organ::resolveOrganSamplePath("/root", rank, 37, "p1", "Main"));
    EXPECT_FALSE(organ::resolveOrganSamplePath("/root", rank, 36, "p2", "Main"));
    EXPECT_FALSE(organ::resolveOrganSamplePath("/root", rank, 36, "p1", "R0"));
    // The lookup fixes root, rank, note and perspective once and is then asked per layer; a layer
    // the pipe doesn't have gives an empty result, as the free function does.
    organ::OrganSampleLookup lookup("/root", rank, 36, "p1");
    EXPECT_EQ(lookup.resolve("Main")->string(), "/root/x.wav");
    EXPECT_FALSE(lookup.resolve("Tr"));
}

TEST(LoadCurrentOrgan, RefusesUnplayableOrgansNamingTheFile) {
    fixtures::ScopedLoadedOrgan loaded;
    fixtures::TempFolder tmp;
    // An empty search text writes the document unchanged. The search result isn't checked, but a
    // missing text makes replace throw, so the test can't run on an unedited file.
    auto write = [&](const std::string& name, const std::string& from, const std::string& to) {
        std::string text = kProjectOrgan;
        if (!from.empty()) text.replace(text.find(from), from.size(), to);
        fixtures::writeWholeFile(tmp / name, text);
        return (tmp / name).string();
    };
    // Removes both entries and the comma between them, which leaves a valid, empty perspective
    // list.
    std::string noPerspectives = write(
        "np.json", R"({"id": "p1", "folder": "Close"}, {"id": "p2", "folder": "Rear", "displayName": "Far"})", "");
    // Has a perspective but no manuals, so it passes the first condition and fails the second. It
    // also shows that the other sections may be absent without a build error.
    fixtures::writeWholeFile(tmp / "nm.json", R"({"format": "sonnarius-organ-project", "schemaVersion": 1,
        "organ": {"name": "x", "perspectives": [{"id": "p", "folder": "Close"}]}})");
    std::string noManuals = (tmp / "nm.json").string();
    std::string good = write("good.json", "", "");

    EXPECT_EQ(fixtures::errorText([&] { organ::loadCurrentOrgan(noPerspectives); }),
              noPerspectives + ": Organ JSON has no perspectives. Configure them in the designer.");
    EXPECT_EQ(fixtures::errorText([&] { organ::loadCurrentOrgan(noManuals); }),
              noManuals + ": Organ JSON has no manuals");
    // A refused organ must not become the current one, so after two refusals there is still none.
    EXPECT_EQ(organ::currentOrgan(), nullptr);

    ASSERT_NO_THROW(organ::loadCurrentOrgan(good));
    // Asserted, because the next line dereferences the pointer.
    ASSERT_NE(organ::currentOrgan(), nullptr);
    EXPECT_EQ(organ::currentOrgan()->name, "Test Organ");
}

// Tests the conditions without a file, so the messages have no path in front. The organ is filled
// step by step: with both parts missing the perspectives are reported first, then the manuals,
// then nothing.
TEST(CheckPlayableOrgan, NeedsPerspectivesAndManuals) {
    organ::Organ organ;
    EXPECT_EQ(fixtures::errorText([&] { organ::checkPlayableOrgan(organ); }),
              "Organ JSON has no perspectives. Configure them in the designer.");
    organ.perspectives.push_back({"p", "Close", "Close"});
    EXPECT_EQ(fixtures::errorText([&] { organ::checkPlayableOrgan(organ); }), "Organ JSON has no manuals");
    organ.manuals[1] = organ::OrganManual{1, 36, 96, "Great"};
    // errorText returns "(no error)" when the call doesn't throw.
    EXPECT_EQ(fixtures::errorText([&] { organ::checkPlayableOrgan(organ); }), "(no error)");
}
