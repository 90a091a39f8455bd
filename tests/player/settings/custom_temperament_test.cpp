/*
 * Checks how custom temperaments get their ids, are written as JSON documents and are found again
 * on disk. Most tests build document text, put it into a temporary settings folder, scan that
 * folder and compare the resulting list. The scan takes the temperaments folder first and the
 * settings folder itself second, and the tests fix what follows from that order: which file wins
 * an id, and which entries still fit within the limit. Writing goes through an atomic write whose
 * result names the step that failed.
 */
#include "player/settings/custom_temperament.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

using namespace sonnarius;
using namespace sonnarius::settings;

namespace {

// Nothing is escaped here, so a caller can pass JSON escapes inside the name or a quoted string
// among the cents. Extra members go after the cents array and must bring their own leading comma.
std::string temperamentDoc(const std::string& name, const std::string& cents, const std::string& extra = "") {
    return "{\"format\": \"sonnarius-temperament\", \"schemaVersion\": 1, \"name\": \"" + name + "\", \"cents\": [" +
           cents + "]" + extra + "}";
}
// What counts is that there are twelve numbers: appending ", 13" turns this into a list that must
// be refused.
const std::string kTwelve = "1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 11, 12";

// Keeps the order of the list, so comparing the result checks the sorting as well as the content.
std::vector<std::string> names(const std::vector<settings::CustomTemperament>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.name);
    return out;
}

}  // namespace

TEST(CustomTemperamentId, FoldsOnlyAsciiCase) {
    EXPECT_EQ(settings::customTemperamentId("Mein Stimmung"), settings::customTemperamentId("mEIN sTIMMUNG"));
    // In UTF-8 the two letters share their first byte and differ in the second, which lies outside
    // ASCII and is therefore left alone by the folding.
    EXPECT_NE(settings::customTemperamentId("\xc3\x84"), settings::customTemperamentId("\xc3\xa4"));  // Ä and ä
    // Pins the hash itself. The comparisons above would still hold if the hash changed, but a name
    // without a stored id would then get a different one.
    EXPECT_EQ(settings::customTemperamentId(""), "custom-cbf29ce484222325");
    EXPECT_TRUE(settings::isCustomTemperamentId(settings::customTemperamentId("x")));
}

TEST(IsCustomTemperamentId, Table) {
    // After the lower-case prefix comes at least one character out of a-z, 0-9 and the hyphen. The
    // last two rows fix the length: 7 + 65 = 72 characters pass, 73 do not.
    const std::pair<std::string, bool> rows[] = {
        {"custom-", false},
        {"custom-a", true},
        {"custom-A", false},
        {"custom-a_b", false},
        {"Custom-ab", false},
        {"xcustom-ab", false},
        {"custom-a-9-z", true},
        {"custom-" + std::string(65, 'a'), true},
        {"custom-" + std::string(66, 'a'), false},
    };
    for (const auto& [id, ok] : rows) EXPECT_EQ(settings::isCustomTemperamentId(id), ok) << id;
}

TEST(CustomTemperament, DocumentGoldenAndRoundTrip) {
    fixtures::TempFolder tmp;
    settings::CustomTemperament t;
    t.name = "Mein \"Werck\" \xc3\xa4";
    t.id = settings::customTemperamentId(t.name);
    // 100 and -100 are the limits and both are allowed. 1.0 / 3.0 has no finite decimal form, so
    // it shows how far the writer rounds: to twelve digits, 0.333333333333.
    t.cents = {0, -3.25, 4.888, 100, -100, 1.0 / 3.0, 0, 0, 0, 0, 0, 12};
    t.path = settings::temperamentFolderIn(tmp.path()) / (t.id + ".json");
    // Quotes in the name are escaped, while the bytes of the non-ASCII letter go out unchanged.
    EXPECT_EQ(settings::formatCustomTemperament(t),
              "{\n  \"format\": \"sonnarius-temperament\",\n  \"schemaVersion\": 1,\n  \"id\": \"" + t.id +
                  "\",\n  \"name\": \"Mein \\\"Werck\\\" \xc3\xa4\",\n"
                  "  \"cents\": [0, -3.25, 4.888, 100, -100, 0.333333333333, 0, 0, 0, 0, 0, 12]\n}\n");
    ASSERT_EQ(settings::writeCustomTemperament(t).failedStep, platform::AtomicWriteStep::None);  // creates the folder
    const auto list = settings::scanCustomTemperaments(tmp.path());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, t.id);
    EXPECT_EQ(list[0].name, t.name);
    EXPECT_EQ(list[0].displayName, L"Mein \"Werck\" ä");
    EXPECT_EQ(list[0].path, t.path);
    // An exact comparison on purpose: the value read back is the rounded decimal, not one third.
    // The rounding happens once, in the first write, so formatting the scanned entry again gives
    // the same bytes.
    EXPECT_EQ(list[0].cents[5], 0.333333333333);
    EXPECT_EQ(settings::formatCustomTemperament(list[0]), fixtures::readWholeFile(t.path));  // stable once written
    // A finished atomic write must leave no temporary file beside its target.
    EXPECT_TRUE(fixtures::temporariesOf(t.path).empty());
}

TEST(CustomTemperament, ScanSkipsUnusableFilesAndSortsByName) {
    fixtures::TempFolder tmp;
    const auto folder = settings::temperamentFolderIn(tmp.path());
    std::filesystem::create_directories(folder);
    auto put = [](const std::filesystem::path& p, const std::string& text) { fixtures::writeWholeFile(p, text); };
    put(folder / "b.json", temperamentDoc("Beta", kTwelve));
    // Both ends of the cents range are used, so this file must load. Its lower-case name also
    // serves the sorting check below.
    put(folder / "a.json", temperamentDoc("alpha", "-100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100"));
    put(folder / "eleven.json", temperamentDoc("Eleven", "1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 11"));
    put(folder / "thirteen.json", temperamentDoc("Thirteen", kTwelve + ", 13"));
    // Just past the limit of 100. The value makes the whole file unusable; it is not clamped.
    put(folder / "over.json", temperamentDoc("Over", "100.0001, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0"));
    put(folder / "text.json", temperamentDoc("Text", "\"1\", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0"));
    put(folder / "long.json", temperamentDoc(std::string(81, 'n'), kTwelve));
    // The extension is compared with its case, so this otherwise valid document is not picked up.
    put(folder / "upper.JSON", temperamentDoc("Upper", kTwelve));
    // An id that is present but malformed rules the file out. The scan does not fall back to an id
    // derived from the name.
    put(folder / "badid.json", temperamentDoc("BadId", kTwelve, ", \"id\": \"custom-X\""));
    put(folder / "version.json",
        "{\"format\": \"sonnarius-temperament\", \"schemaVersion\": 2, \"name\": \"V\", \"cents\": [" + kTwelve + "]}");
    put(folder / "broken.json", "{");
    put(folder / "trailing.json", temperamentDoc("Trailing", kTwelve) + " x");
    std::string big = temperamentDoc("Big", kTwelve);
    // Trailing spaces are valid JSON, so size alone decides here: 16385 bytes are refused, while
    // the 16384 of max.json below are still read.
    put(folder / "big.json", big + std::string(16385 - big.size(), ' '));
    std::string max = temperamentDoc("Max", kTwelve);
    put(folder / "max.json", max + std::string(16384 - max.size(), ' '));
    // A folder can carry a matching name too and must not end up in the list.
    std::filesystem::create_directories(folder / "dir.json");
    // The settings folder itself is scanned second; same name without id → same id, first wins.
    put(tmp / "dup.json", temperamentDoc("BETA", kTwelve));
    put(tmp / "own.json", temperamentDoc("Own", kTwelve, ", \"id\": \"custom-own\""));
    put(tmp / "organ-preferences-x.json", "{\"format\": \"sonnarius-organ-preferences\"}");
    const auto list = settings::scanCustomTemperaments(tmp.path());
    // The order is by byte value, which puts upper-case letters before lower-case ones, so "alpha"
    // comes last.
    EXPECT_EQ(names(list), (std::vector<std::string>{"Beta", "Max", "Own", "alpha"}));
    EXPECT_EQ(settings::findCustomTemperament(list, "custom-own")->name, "Own");
    // The id made from "beta" finds the entry named "Beta" because ids ignore ASCII case. The path
    // proves that b.json won over dup.json in the settings folder.
    EXPECT_EQ(settings::findCustomTemperament(list, settings::customTemperamentId("beta"))->path, folder / "b.json");
    EXPECT_EQ(settings::findCustomTemperament(list, "custom-none"), nullptr);
    // A settings folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(settings::scanCustomTemperaments(tmp / "missing").empty());
}

// The scan names every file it skips and says, for an id that two files share, which wins and
// why; the winner does not depend on the order the system lists a folder in. Other documents of
// the settings folder are not temperaments and pass without a word.
TEST(CustomTemperament, ScanNamesSkippedFilesAndWhichOfTwoFilesWins) {
    fixtures::TempFolder tmp;
    const auto folder = settings::temperamentFolderIn(tmp.path());
    std::filesystem::create_directories(folder);
    auto put = [](const std::filesystem::path& p, const std::string& text) { fixtures::writeWholeFile(p, text); };
    // z.json and m.json share one id because their names differ in case alone. z.json is created
    // first, so a winner picked by creation order would be the wrong one.
    put(folder / "z.json", temperamentDoc("Same", kTwelve));
    put(folder / "m.json", temperamentDoc("SAME", kTwelve));
    // The document holds the JSON escape \n, not a raw line break, so it parses well and the
    // control character appears only in the decoded name. Printed as it is, such a name would
    // start a new line in the notes.
    put(folder / "forged.json", temperamentDoc("Real\\ncustom-fake Forged", kTwelve));
    put(folder / "tab.json", temperamentDoc("Tab\\tbed", kTwelve));
    put(folder / "cut.json", "{\"format\": \"sonnarius-temp");
    put(tmp / "old.json", temperamentDoc("same", kTwelve));
    put(tmp / "organ-preferences-x.json", "{\"format\": \"sonnarius-organ-preferences\"}");
    put(tmp / "notes.json", "not json at all");
    // Files that are no regular files are named too, and never opened: a FIFO would block the
    // scan, a device never end.
    ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);
    // The expected note says character device, not link, so the scan judges a link by its target.
    // The next link has no target and gets its own wording.
    std::filesystem::create_symlink("/dev/zero", folder / "zero.json");
    std::filesystem::create_symlink(folder / "gone", folder / "gone.json");
    std::filesystem::create_directories(folder / "dir.json");
    ASSERT_EQ(::mkfifo((tmp / "old-pipe.json").c_str(), 0600), 0);
    std::vector<std::string> notes;
    const auto list = settings::scanCustomTemperaments(tmp.path(), &notes);
    ASSERT_EQ(names(list), (std::vector<std::string>{"SAME"}));
    EXPECT_EQ(list[0].path, folder / "m.json");
    // Searches all notes for a fragment, so the test does not depend on the order in which they
    // are written.
    const auto noted = [&](const std::string& text) {
        return std::any_of(notes.begin(), notes.end(), [&](const std::string& n) { return n.find(text) != std::string::npos; });
    };
    const std::string id = settings::customTemperamentId("same");
    EXPECT_TRUE(noted("custom temperament skipped: " + (folder / "forged.json").string() + ": its \"name\" holds a control character"));
    EXPECT_TRUE(noted("custom temperament skipped: " + (folder / "tab.json").string() + ": its \"name\" holds a control character"));
    EXPECT_TRUE(noted("custom temperament skipped: " + (folder / "cut.json").string() + ": not readable as JSON"));
    EXPECT_TRUE(noted("custom temperament " + id + ": " + (folder / "m.json").string() + " is used and " +
                      (folder / "z.json").string() + " skipped (one id, two files: the first file name in byte order wins)"));
    EXPECT_TRUE(noted("custom temperament " + id + ": " + (folder / "m.json").string() + " is used and " +
                      (tmp / "old.json").string() + " skipped (one id, two files: the temperaments folder comes before the settings folder)"));
    for (const auto& [file, kind] : {std::pair{folder / "pipe.json", "a FIFO"},
                                     std::pair{folder / "zero.json", "a character device"},
                                     std::pair{folder / "gone.json", "a link to nothing"},
                                     std::pair{folder / "dir.json", "a folder"}, std::pair{tmp / "old-pipe.json", "a FIFO"}})
        EXPECT_TRUE(noted("custom temperament skipped: " + file.string() + ": not a regular file (" + kind + ")"))
            << file << "\n"
            << ::testing::PrintToString(notes);
    // Ten are three unusable documents, two losers of the shared id and five entries that are no
    // regular files. In the settings folder, notes.json and the organ preferences add none,
    // although broken JSON in the temperaments folder is reported.
    EXPECT_EQ(notes.size(), 10u) << ::testing::PrintToString(notes);
}

TEST(CustomTemperament, ScanLooksAtNoMoreThan512FolderEntries) {
    fixtures::TempFolder tmp;
    const auto folder = settings::temperamentFolderIn(tmp.path());
    std::filesystem::create_directories(folder);
    // These files could not be temperaments by their extension, yet they use up the limit. Since
    // late.json in the settings folder is then not found, the limit of 512 covers both folders
    // together and not each one.
    for (int i = 0; i < 512; ++i)
        fixtures::writeWholeFile(folder / std::string("x").append(std::to_string(i)).append(".txt"), "");
    fixtures::writeWholeFile(tmp / "late.json", temperamentDoc("Late", kTwelve));
    EXPECT_TRUE(settings::scanCustomTemperaments(tmp.path()).empty());
}

TEST(CustomTemperament, WriteFailsWhenTheFolderCannotBeMade) {
    fixtures::TempFolder tmp;
    fixtures::writeWholeFile(tmp / "file", "x");
    settings::CustomTemperament t;
    t.name = "N";
    t.id = settings::customTemperamentId(t.name);
    // The parent path runs through a plain file, so the temperaments folder cannot be created
    // below it.
    t.path = tmp / "file" / "temperaments" / (t.id + ".json");
    // The failure comes back in the result and is not thrown. A folder that cannot be made is
    // reported under the same step as a file that cannot be created.
    const platform::AtomicWriteResult written = settings::writeCustomTemperament(t);
    // The creation failed, with the system's reason: a plain file where a folder must be.
    EXPECT_EQ(written.failedStep, platform::AtomicWriteStep::Create);
    EXPECT_EQ(written.systemError, ENOTDIR) << written.error;
}
