#include "player/settings/preference_store.h"
#include "player/settings/preferences_document.h"
#include "tests/support/base/recording_reporter.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <vector>

using namespace sonnarius;
using namespace sonnarius::settings;

namespace {

std::string doc(const std::string& body) { return "{" + body + "}"; }
const std::string kFormat = "\"format\":\"sonnarius-organ-preferences\"";
const std::string kVersion = "\"schemaVersion\":1";
const std::string kOrgan = "\"organId\":\"org\"";
const std::string kValues = "\"values\":{\"a\":\"1\"}";
std::string fullDoc() { return doc(kFormat + "," + kVersion + "," + kOrgan + "," + kValues); }

std::string parseError(const std::string& text) {
    try {
        settings::parsePreferencesDocument(text, settings::kOrganPreferencesFormat, "org", true);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(PreferencesDocument, ReaderTable) {
    struct Row {
        std::string text;
        std::string error;  // empty: accepted
    };
    const Row rows[] = {
        {fullDoc(), ""},
        {doc(kValues + "," + kOrgan + "," + kVersion + "," + kFormat), ""},        // any member order
        {doc(kFormat + "," + kVersion + "," + kOrgan + "," + kValues + ","), ""},  // trailing comma
        {" \t\v\f\r\n" + fullDoc() + "\n ", ""},
        {doc(kFormat + ",\"schemaVersion\":01," + kOrgan + "," + kValues), ""},
        {doc(kFormat + ",\"schemaVersion\":1.0," + kOrgan + "," + kValues), "Malformed preferences document"},
        {doc(kFormat + ",\"schemaVersion\":\"1\"," + kOrgan + "," + kValues), "Expected integer in organ preferences"},
        {doc(kFormat + ",\"schemaVersion\":2," + kOrgan + "," + kValues), "Unsupported preferences version"},
        {doc(kFormat + ",\"schemaVersion\":99999999999," + kOrgan + "," + kValues), "stoi argument out of range"},
        {doc(kFormat + "," + kVersion + "," + kVersion + "," + kOrgan + "," + kValues),
         "Unsupported preferences version"},
        {doc("\"format\":\"other\"," + kVersion + "," + kOrgan + "," + kValues), "Wrong format"},
        {doc(kFormat + "," + kVersion + ",\"organId\":\"orgX\"," + kValues), "Preferences belong to another organ"},
        {doc(kFormat + "," + kVersion + "," + kOrgan + "," + kOrgan + "," + kValues),
         "Preferences belong to another organ"},
        {doc(kFormat + "," + kVersion + "," + kOrgan + "," + kValues + "," + kValues), "Duplicate values"},
        {doc(kFormat + "," + kVersion + "," + kOrgan + ",\"extra\":\"x\"," + kValues),
         "Unexpected organ-preferences property: extra"},
        {doc(kFormat + "," + kVersion + "," + kOrgan), "Incomplete organ preferences"},
        // What follows the record is shown printable (a NUL once made the text "incomplete" alone).
        {fullDoc() + " x", "Incomplete organ preferences: \"x\" after the record (at offset " +
                               std::to_string(fullDoc().size() + 1) + ")"},
        {fullDoc() + std::string(1, '\0'), "Incomplete organ preferences: \"\\u0000\" after the record (at offset " +
                                               std::to_string(fullDoc().size()) + ")"},
        {"[]", "Invalid organ preferences JSON"},
        {"", "Unexpected end of organ preferences"},
        {"{" + kFormat, "Unexpected end of organ preferences"},
        {doc(kFormat + " " + kVersion), "Malformed preferences document"},
        {doc("\"format\" \"x\""), "Invalid organ preferences JSON"},
        {doc(kFormat + "," + kVersion + "," + kOrgan + ",\"values\":{\"a\":\"1\",\"a\":\"2\"}"),
         "Duplicate organ-preference key"},
        {doc(kFormat + "," + kVersion + "," + kOrgan + ",\"values\":{\"a\":\"1\";\"b\":\"2\"}"),
         "Malformed organ-preferences map"},
        {doc(kFormat + "," + kVersion + "," + kOrgan + ",\"values\":{\"a\":1}"), "Invalid organ preferences JSON"},
        {doc(kFormat + "," + kVersion + "," + kOrgan + ",\"values\":{\"a\":\"\\u00e4\"}"),
         "Unexpected non-ASCII Unicode escape in organ preferences"},
        {doc(kFormat + "," + kVersion + "," + kOrgan + ",\"values\":{\"a\":\"\\u004g\"}"), "Invalid JSON escape"},
        {doc(kFormat + "," + kVersion + "," + kOrgan + ",\"values\":{\"a\":\"\\x\"}"), "Invalid JSON escape"},
        {"{\"values\":{\"a\":\"\\u00", "Truncated Unicode escape"},
        {"{\"values\":{\"a\":\"\\", "Truncated JSON escape"},
        {"{\"values\":{\"a\":\"abc", "Unterminated JSON string"},
        {"{\"values\":{\"a\":\"a\nb\"}}", "Invalid control character in JSON"},
    };
    for (const Row& r : rows) EXPECT_EQ(parseError(r.text), r.error) << r.text;
    // Without the organ check any organ id is read.
    EXPECT_NO_THROW(
        settings::parsePreferencesDocument(doc(kFormat + "," + kVersion + ",\"organId\":\"other\"," + kValues),
                                           settings::kOrganPreferencesFormat, "org", false));
}

// The setter file's reader says where it stopped: at a byte it did not expect where it stands, after
// a separator or a string byte it took, at a \u escape's backslash for one above 0x7F.
TEST(PreferencesDocument, SetterFileFaultsSayWhereTheReaderStopped) {
    struct Row {
        std::string text;
        std::string error;  // empty: accepted
    };
    const Row rows[] = {
        {"{\"\xC3\xA4\":\"\\u0041\xE2\x82\xAC\\n\"}", ""},  // raw bytes as they stand
        {" {\"a\":\"1\",\"b\":\"2\"}\v", ""},
        {"", "the setter file ends before its object does (at offset 0)"},
        {"{\"a\":\"1\",", "the setter file ends before its object does (at offset 9)"},
        {"[]", "the setter file is not valid JSON (at offset 0)"},
        {"{\"a\" \"b\"}", "the setter file is not valid JSON (at offset 5)"},
        {"{\"a\":\"1\",}", "the setter file is not valid JSON (at offset 9)"},
        {"{\"a\":1}", "the setter file is not valid JSON (at offset 5)"},
        {"{\"a\":\"1\" \"b\":\"2\"}", "the setter file's object is malformed (at offset 10)"},
        {"{\"a\":\"1\",\"a\":\"2\"}", "the setter file names a key twice (at offset 16)"},
        {"{\"a\":\"1\"} x", "the setter file holds more after its object: \"x\" (at offset 10)"},
        {"{\"a\":\"abc", "Unterminated JSON string (at offset 9)"},
        {"{\"a\":\"a\nb\"}", "Invalid control character in JSON (at offset 8)"},
        {"{\"a\":\"\\", "Truncated JSON escape (at offset 7)"},
        {"{\"a\":\"\\x\"}", "Invalid JSON escape (at offset 8)"},
        {"{\"a\":\"\\u00", "Truncated Unicode escape (at offset 8)"},
        {"{\"a\":\"\\u004g\"}", "Invalid JSON escape (at offset 12)"},
        {"{\"a\":\"M\\u00e4rz\"}", "the setter file holds a \\u escape above 0x7F (at offset 7)"},
        {"{\"a\":\"\\uD83D\\uDE00\"}", "the setter file holds a \\u escape above 0x7F (at offset 6)"},
    };
    for (const Row& r : rows) {
        std::string error;
        try {
            (void)settings::parseFlatStringMap(r.text);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, r.error) << r.text;
    }
    EXPECT_EQ(settings::parseFlatStringMap("{\"b\":\"\\u0041\\t\",\"a\":\"\"}"),
              (settings::PreferenceValues{{"a", ""}, {"b", "A\t"}}));
}

TEST(PreferencesDocument, WriterLayoutGoldens) {
    EXPECT_EQ(settings::formatPreferencesDocument("org", {}, settings::kOrganPreferencesFormat),
              "{\n  \"format\": \"sonnarius-organ-preferences\",\n  \"schemaVersion\": 1,\n"
              "  \"organId\": \"org\",\n  \"values\": {\n  }\n}\n");
    EXPECT_EQ(settings::formatPreferencesDocument("o\"rg", {{"tuning", "{\"a\":1}"}, {"b", "x\\y"}},
                                                  settings::kOrganPreferencesFormat),
              "{\n  \"format\": \"sonnarius-organ-preferences\",\n  \"schemaVersion\": 1,\n"
              "  \"organId\": \"o\\\"rg\",\n  \"values\": {\n    \"b\": \"x\\\\y\",\n"
              "    \"tuning\": \"{\\\"a\\\":1}\"\n  }\n}\n");
}

TEST(PreferencesDocument, AwkwardValuesSurviveWriteAndReadByteForByte) {
    fixtures::TempFolder tmp;
    const settings::PreferenceValues values{
        {"quotes", "{\"a\": \"b\\\\c\"}"},
        {"lines", "line1\nline2\r\n\ttab"},
        {"control", std::string("\x01\x08\x0c\x1f", 4)},
        {"umlaut", "Gro\xc3\x9f\xc3\xa4 \xe2\x82\xac"},
        {"", "empty key"},
    };
    const auto path = tmp / "p.json";
    ASSERT_EQ(settings::writePreferencesFile(path, "org", values, settings::kOrganPreferencesFormat), "");
    EXPECT_EQ(settings::readPreferencesFile(path, "org", settings::kOrganPreferencesFormat, true), values);
    const std::string written = fixtures::readWholeFile(path);
    EXPECT_NE(written.find("Gro\xc3\x9f\xc3\xa4"), std::string::npos);  // raw UTF-8, not escaped
    EXPECT_EQ(settings::formatPreferencesDocument(
                  "org", settings::readPreferencesFile(path, "org", settings::kOrganPreferencesFormat, true),
                  settings::kOrganPreferencesFormat),
              written);
    EXPECT_FALSE(std::filesystem::exists(tmp / "p.json.tmp"));
}

TEST(PreferencesDocument, FileSizeLimitAndMissingFile) {
    fixtures::TempFolder tmp;
    EXPECT_TRUE(
        settings::readPreferencesFile(tmp / "missing.json", "org", settings::kOrganPreferencesFormat, true).empty());
    EXPECT_TRUE(settings::readPreferencesFile({}, "org", settings::kOrganPreferencesFormat, true).empty());
    std::string text = fullDoc();
    text += std::string(settings::kMaxPreferencesFileBytes - text.size(), ' ');
    fixtures::writeWholeFile(tmp / "max.json", text);
    EXPECT_EQ(settings::readPreferencesFile(tmp / "max.json", "org", settings::kOrganPreferencesFormat, true).at("a"),
              "1");
    fixtures::writeWholeFile(tmp / "over.json", text + " ");
    try {
        settings::readPreferencesFile(tmp / "over.json", "org", settings::kOrganPreferencesFormat, true);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Organ preferences exceed maximum size");
    }
    EXPECT_EQ(settings::writePreferencesFile(tmp / "x.json", "", {}, settings::kOrganPreferencesFormat),
              "no organ preferences are bound");
}

TEST(PreferenceStore, NoOrganGetsNothingAndStoresNothing) {
    settings::PreferenceStore store;
    EXPECT_EQ(store.get("tuning"), "");
    EXPECT_FALSE(store.set("tuning", "{}"));
    fixtures::TempFolder tmp;
    store.setOrgan(tmp.path(), "");
    EXPECT_FALSE(store.set("tuning", "{}"));
    EXPECT_EQ(store.effectiveOrganId("any id"), "any id");
}

// A value may be as large as the largest profile the player reads (8 MiB), so that whatever a run
// loaded it can store; it used to hold only 1 MiB and refuse without a reason. A refusal names
// the document and why.
TEST(PreferenceStore, KeysAndValuesAreLimitedAndARefusalSaysWhy) {
    fixtures::TempFolder tmp;
    settings::PreferenceStore store;
    store.setOrgan(tmp.path(), "org");
    const std::string document = store.documentPath().string();
    EXPECT_TRUE(store.set(std::string(128, 'k'), "1"));
    EXPECT_EQ(store.store(std::string(129, 'k'), "1"), "\"" + std::string(128, 'k') + "\" is no preference key (1 to 128 bytes)");
    EXPECT_FALSE(store.set("", "1"));
    EXPECT_EQ(settings::kMaxPreferenceValueBytes, base::kMaxProfileFileBytes);
    // A profile at the bound, full of quotes that the document escapes: it is stored and read back.
    std::string big(settings::kMaxPreferenceValueBytes, '"');
    EXPECT_EQ(store.store("big", big), "");
    EXPECT_EQ(store.store("big", big + "x"), "cannot store \"big\" in " + document + ": it is 8388609 bytes, more than "
                                                                                      "the 8388608 a stored value may hold");
    EXPECT_EQ(store.get(std::string(128, 'k')), "1");
    EXPECT_EQ(store.get("big"), big);
    EXPECT_EQ(store.get("absent"), "");
}

// A document never grows past what its reader takes: such a document would be set aside as damaged
// at the next start, losing every value in it.
TEST(PreferencesDocument, ADocumentLargerThanItsReaderTakesIsNotWritten) {
    fixtures::TempFolder tmp;
    const auto path = tmp / "p.json";
    const settings::PreferenceValues values{{"a", std::string(settings::kMaxPreferencesFileBytes / 2, '"')}};
    const std::string error = settings::writePreferencesFile(path, "org", values, settings::kOrganPreferencesFormat);
    EXPECT_TRUE(error.starts_with("cannot write " + path.string() + ": the organ preferences would hold ")) << error;
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PreferenceStore, OrgansWhoseIdsSanitiseAlikeKeepTheirOwnFiles) {
    fixtures::TempFolder tmp;
    settings::PreferenceStore a;
    settings::PreferenceStore b;
    a.setOrgan(tmp.path(), "a.b");
    b.setOrgan(tmp.path(), "a-b");
    EXPECT_NE(a.documentPath(), b.documentPath());
    EXPECT_EQ(a.documentPath().filename().string().rfind("organ-preferences-a_b-", 0), 0u);
    ASSERT_TRUE(a.set("tuning", "A"));
    ASSERT_TRUE(b.set("tuning", "B"));
    EXPECT_EQ(a.get("tuning"), "A");
    EXPECT_EQ(b.get("tuning"), "B");
    // One store switching between the two organs sees each organ's own values.
    a.setOrgan(tmp.path(), "a-b");
    EXPECT_EQ(a.get("tuning"), "B");
}

// What the run uses is the document its first get read: another program's writes (or damage) that
// come later are not taken (the a1 of a run was read again after its samples had loaded, and a
// damaged file then gave an estimated one), until the run saves, whose merge keeps them.
TEST(PreferenceStore, TheRunUsesTheDocumentItsFirstGetReadUntilItSaves) {
    fixtures::TempFolder tmp;
    fixtures::RecordingReporter reporter;
    settings::PreferenceStore run;
    settings::PreferenceStore other;
    run.setOrgan(tmp.path(), "org");
    other.setOrgan(tmp.path(), "org");
    ASSERT_TRUE(other.set("originalAHz", "438"));
    EXPECT_EQ(run.get("originalAHz"), "438");
    ASSERT_TRUE(other.set("originalAHz", "445"));
    EXPECT_EQ(run.get("originalAHz"), "438");
    fixtures::writeWholeFile(run.documentPath(), "{\"format\": broken");
    EXPECT_EQ(run.get("originalAHz"), "438");
    EXPECT_TRUE(reporter.statusLines.empty());
    // A save reads the document as it is (here damaged: kept aside) and later gets answer from it.
    ASSERT_TRUE(run.set("tuning", "T"));
    EXPECT_EQ(run.get("tuning"), "T");
    EXPECT_EQ(run.get("originalAHz"), "");
    // Another organ bound is read anew.
    other.setOrgan(tmp.path(), "org2");
    ASSERT_TRUE(other.set("tuning", "U"));
    run.setOrgan(tmp.path(), "org2");
    EXPECT_EQ(run.get("tuning"), "U");
}

// The damaged copies beside a document, oldest name first (names carry the time, then a number).
std::vector<std::filesystem::path> setAsideCopies(const std::filesystem::path& document) {
    std::vector<std::filesystem::path> copies;
    const std::string prefix = document.filename().string() + ".";
    for (const auto& entry : std::filesystem::directory_iterator(document.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".bad") == 0)
            copies.push_back(entry.path());
    }
    std::sort(copies.begin(), copies.end());
    return copies;
}

// Every damaged document is kept under a name of its own, also when a second one turns up within
// the same second, and the user is told of each.
TEST(PreferenceStore, EveryDamagedDocumentIsKeptUnderItsOwnNameAndSavesGoOn) {
    fixtures::TempFolder tmp;
    fixtures::RecordingReporter reporter;
    settings::PreferenceStore store;
    store.setOrgan(tmp.path(), "org");
    const auto path = store.documentPath();
    fixtures::writeWholeFile(path, "{\"format\": broken");
    EXPECT_EQ(store.get("tuning"), "");
    EXPECT_EQ(store.get("tuning"), "");
    ASSERT_EQ(reporter.statusLines.size(), 1u);  // told once, not at every read

    ASSERT_TRUE(store.set("tuning", "T"));
    EXPECT_EQ(store.get("tuning"), "T");
    ASSERT_EQ(setAsideCopies(path).size(), 1u);
    const auto first = setAsideCopies(path)[0];
    EXPECT_EQ(fixtures::readWholeFile(first), "{\"format\": broken");
    ASSERT_EQ(reporter.statusLines.size(), 2u);
    EXPECT_NE(reporter.statusLines[1].find("kept as " + first.filename().string()), std::string::npos)
        << reporter.statusLines[1];
    ASSERT_TRUE(store.set("mixer", "M"));
    EXPECT_EQ(store.get("tuning"), "T");
    EXPECT_EQ(reporter.statusLines.size(), 2u);

    for (const char* damage : {"second damage", "third damage"}) {
        fixtures::writeWholeFile(path, damage);
        ASSERT_TRUE(store.set("tuning", "U"));
    }
    const auto copies = setAsideCopies(path);
    ASSERT_EQ(copies.size(), 3u);
    std::set<std::string> kept;
    for (const auto& copy : copies) kept.insert(fixtures::readWholeFile(copy));
    EXPECT_EQ(kept, (std::set<std::string>{"{\"format\": broken", "second damage", "third damage"}));
    ASSERT_EQ(reporter.statusLines.size(), 4u);
    EXPECT_NE(reporter.statusLines[2], reporter.statusLines[3]);
    EXPECT_EQ(store.get("tuning"), "U");
    EXPECT_EQ(store.get("mixer"), "");
}

TEST(PreferenceStore, FailedWriteKeepsThePreviousDocumentAndTellsTheUserOnce) {
    fixtures::TempFolder tmp;
    fixtures::RecordingReporter reporter;
    settings::PreferenceStore store;
    store.setOrgan(tmp.path(), "org");
    ASSERT_TRUE(store.set("tuning", "T1"));
    {
        fixtures::UnwritableFolder full(store.documentPath().parent_path());  // no temporary file can be made
        EXPECT_FALSE(store.set("tuning", "T2"));
        EXPECT_FALSE(store.set("tuning", "T3"));
    }
    EXPECT_EQ(store.get("tuning"), "T1");
    ASSERT_EQ(reporter.statusLines.size(), 1u);
    EXPECT_NE(reporter.statusLines[0].find("could not be saved"), std::string::npos);
}

// A document that cannot be read is not a damaged one: the save fails with the reason and the path
// keeps what it held. Root reads through permission bits, so the unreadable paths here are a
// folder where the document belongs and a symbolic link that loops (its look-up fails).
TEST(PreferenceStore, UnreadableDocumentFailsTheSaveAndStaysInPlace) {
    enum class Blocker { Folder, LoopingLink };
    for (const Blocker blocker : {Blocker::Folder, Blocker::LoopingLink}) {
        fixtures::TempFolder tmp;
        fixtures::RecordingReporter reporter;
        settings::PreferenceStore store;
        store.setOrgan(tmp.path(), "org");
        const auto path = store.documentPath();
        if (blocker == Blocker::Folder) {
            std::filesystem::create_directories(path);
            fixtures::writeWholeFile(path / "kept.txt", "kept");
        } else {
            std::filesystem::create_symlink(path.filename(), path);
        }
        SCOPED_TRACE(blocker == Blocker::Folder ? "folder" : "looping link");
        EXPECT_THROW(settings::readPreferencesFile(path, "org", settings::kOrganPreferencesFormat, true),
                     settings::PreferencesReadError);
        EXPECT_EQ(store.get("tuning"), "");
        EXPECT_FALSE(store.set("tuning", "T"));
        EXPECT_TRUE(setAsideCopies(path).empty());
        if (blocker == Blocker::Folder) {
            EXPECT_TRUE(std::filesystem::is_regular_file(path / "kept.txt"));
        } else {
            EXPECT_TRUE(std::filesystem::is_symlink(path));
            std::error_code ec;
            EXPECT_EQ(std::filesystem::read_symlink(path, ec), path.filename());
        }
        ASSERT_FALSE(reporter.statusLines.empty());
        EXPECT_NE(reporter.statusLines.back().find("Cannot open organ preferences"), std::string::npos);
        EXPECT_NE(reporter.statusLines.back().find(path.string()), std::string::npos);
    }
}
