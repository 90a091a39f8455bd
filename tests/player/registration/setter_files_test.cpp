/*
 * Checks how setter files are read and how setter profiles are saved to disk. The reading tests
 * write a file into a temporary folder, most of them after one edit to a valid set of key and
 * value texts, and check whether readSetterMarkers takes it. The saving tests call
 * writeSetterProfileFile and compare the returned flag and message with the bytes then found in
 * the profile and in the pointer file that records the profile's path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "common/json_escape.h"
#include "player/registration/setter_files.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/scoped_run_files.h"

namespace sonnarius::registration {
namespace {

using fixtures::readWholeFile;
using fixtures::TempFolder;
using fixtures::writeWholeFile;

// A setter file as the design tool writes it: one object of strings, here held as raw value texts
// so that a row can put a number where a string belongs.
using RawMap = std::map<std::string, std::string>;

// The file each table row starts from; unchanged, it is accepted for organ o1 and version
// v1/set/voicing-1. setterProfile is itself JSON held inside a string, hence its escaped quotes.
// The order 10,2 is not ascending, so a reader that ignored markerOrder would return 2,10 and be
// noticed.
RawMap validFile() {
    return {{"format", jsonQuoted("sonnarius-setter-markers")},
            {"schemaVersion", jsonQuoted("2")},
            {"organId", jsonQuoted("o1")},
            {"organVersion", jsonQuoted("v1/set/voicing-1")},
            {"setterProfile", jsonQuoted("{\"format\":\"sonnarius-setter-profile\"}")},
            {"marker.2", jsonQuoted("Kyrie")},
            {"marker.10", jsonQuoted("Gloria")},
            {"markerOrder", jsonQuoted("10,2")}};
}

// Keys are quoted here but values are copied as they are, so a value must already be JSON text. A
// map holds each key once, so a file with a repeated key cannot be made this way and has to be
// written by hand.
std::string text(const RawMap& map) {
    std::string out = "{";
    for (const auto& [key, value] : map) {
        if (out.size() > 1) out += ',';
        out += jsonQuoted(key);
        out += ':';
        out += value;
    }
    return out + "}";
}

struct MarkerCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::function<void(RawMap&)> change;
    bool valid;
};

class SetterMarkerTable : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(SetterMarkerTable, AcceptsOnlyAValidFileOfThisOrgan) {
    TempFolder folder;
    RawMap map = validFile();
    GetParam().change(map);
    writeWholeFile(folder / "setter.json", text(map));
    SetterMarkers markers;
    // The organ and version asked for are the same in every row, so a row that changes organId or
    // organVersion in the file tests the mismatch.
    EXPECT_EQ(readSetterMarkers(folder / "setter.json", "o1", "v1/set/voicing-1", markers), GetParam().valid);
}

// Some rows sit at a limit: marker text of 1024 characters passes and 1025 fails, a marker number
// of seven digits passes and one of eight fails. marker.02 and marker.2 both mean number 2 and so
// clash. markerOrder may be absent, but when present it must list each marker exactly once, as
// digits parted by single commas without blanks. Even the extra key note must hold a string.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetterMarkerTable,
    ::testing::Values(
        MarkerCase{"Valid", [](RawMap&) {}, true},
        MarkerCase{"VersionNumber", [](RawMap& m) { m["schemaVersion"] = "2"; }, false},
        MarkerCase{"OtherFormat", [](RawMap& m) { m["format"] = jsonQuoted("sonnarius-setter-profile"); }, false},
        MarkerCase{"OtherOrgan", [](RawMap& m) { m["organId"] = jsonQuoted("o2"); }, false},
        MarkerCase{"OtherVoicing", [](RawMap& m) { m["organVersion"] = jsonQuoted("v2"); }, false},
        MarkerCase{"NoProfile", [](RawMap& m) { m.erase("setterProfile"); }, false},
        MarkerCase{"EmptyOrderPiece", [](RawMap& m) { m["markerOrder"] = jsonQuoted("10,,2"); }, false},
        MarkerCase{"TrailingComma", [](RawMap& m) { m["markerOrder"] = jsonQuoted("10,2,"); }, false},
        MarkerCase{"OrderRepeats", [](RawMap& m) { m["markerOrder"] = jsonQuoted("10,2,2"); }, false},
        MarkerCase{"OrderMissesOne", [](RawMap& m) { m["markerOrder"] = jsonQuoted("10"); }, false},
        MarkerCase{"OrderNamesNoMarker", [](RawMap& m) { m["markerOrder"] = jsonQuoted("10,2,3"); }, false},
        MarkerCase{"OrderNotDigits", [](RawMap& m) { m["markerOrder"] = jsonQuoted("10, 2"); }, false},
        MarkerCase{"NoOrderMeansAscending", [](RawMap& m) { m.erase("markerOrder"); }, true},
        MarkerCase{"SameNumberTwice", [](RawMap& m) { m["marker.02"] = jsonQuoted("x"); }, false},
        MarkerCase{"EightDigits", [](RawMap& m) { m["marker.12345678"] = jsonQuoted("x"); }, false},
        MarkerCase{"SevenDigits",
                   [](RawMap& m) {
                       m["marker.1234567"] = jsonQuoted("x");
                       // The order 10,2 does not name the added marker, which would be a fault of
                       // its own. Without it only the digit count is under test.
                       m.erase("markerOrder");
                   },
                   true},
        MarkerCase{"MarkerWithoutNumber", [](RawMap& m) { m["marker."] = jsonQuoted("x"); }, false},
        MarkerCase{"MarkerTextTooLong", [](RawMap& m) { m["marker.2"] = jsonQuoted(std::string(1025, 'a')); }, false},
        MarkerCase{"MarkerTextAtTheLimit", [](RawMap& m) { m["marker.2"] = jsonQuoted(std::string(1024, 'a')); },
                   true},
        MarkerCase{"ValueNotAString", [](RawMap& m) { m["note"] = "1"; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetterMarkers, RecordAndFileFaults) {
    TempFolder folder;
    writeWholeFile(folder / "ok.json", text(validFile()));
    SetterMarkers markers;
    ASSERT_TRUE(readSetterMarkers(folder / "ok.json", "o1", "v1/set/voicing-1", markers));
    EXPECT_EQ(markers.setterProfile, "{\"format\":\"sonnarius-setter-profile\"}");
    EXPECT_EQ(markers.markerOrder, (std::vector<std::int32_t>{10, 2}));
    EXPECT_EQ(markers.markers.at(10), "Gloria");

    writeWholeFile(folder / "empty.json", "");
    writeWholeFile(folder / "dup.json", R"({"format":"a","format":"b"})");
    // 8 MiB is 8,388,608 bytes; this file is one byte longer.
    writeWholeFile(folder / "big.json", std::string(8'388'609, ' '));
    for (const char* name : {"empty.json", "dup.json", "big.json", "missing.json"})
        EXPECT_FALSE(readSetterMarkers(folder / name, "o1", "v1/set/voicing-1", markers)) << name;
    EXPECT_FALSE(readSetterMarkers(folder.path(), "o1", "v1/set/voicing-1", markers));  // a folder
}

TEST(SetterFiles, Names) {
    // The dot, the slash and the blank turn into underscores, while the hyphen and the underscore
    // stay.
    EXPECT_EQ(setterFilePath("/s", "a.b/c d-e_f"), std::filesystem::path("/s/setter-a_b_c_d-e_f.snsetter.json"));
    EXPECT_EQ(setterFilePath("/s", ""), std::filesystem::path("/s/setter-organ.snsetter.json"));
    const auto dotted = setterPointerPath("/s", "a.b").filename().string();
    const auto dashed = setterPointerPath("/s", "a-b").filename().string();
    EXPECT_EQ(dotted.rfind("setter-last-a_b-", 0), 0u) << dotted;
    // Only the number of characters after the prefix is fixed here, eight of them, not their
    // value.
    EXPECT_EQ(dotted.size(), std::string("setter-last-a_b-12345678.txt").size());
    EXPECT_NE(dotted, dashed);
}

TEST(SetterFiles, SaveReplacesTheFileAndRecordsItsPath) {
    TempFolder folder;
    const auto profile = folder / "deep" / "er" / "registration.setter.json";
    const auto pointer = folder / "setter-last.txt";
    SetterSaveResult result = writeSetterProfileFile(profile, "{\"a\":1}", pointer);
    ASSERT_TRUE(result.saved) << result.message;
    EXPECT_EQ(result.message, "");
    result = writeSetterProfileFile(profile, "{\"b\":2}", pointer);
    ASSERT_TRUE(result.saved) << result.message;
    EXPECT_EQ(readWholeFile(profile), "{\"b\":2}");
    EXPECT_EQ(readWholeFile(pointer), profile.string());
    EXPECT_TRUE(fixtures::temporariesOf(profile).empty());
}

TEST(SetterFiles, FailedSaveKeepsThePreviousFile) {
    TempFolder folder;
    const auto profile = folder / "registration.setter.json";
    writeWholeFile(profile, "previous");
    SetterSaveResult result;
    {
        fixtures::UnwritableFolder full(folder.path());  // the temporary file cannot be made
        result = writeSetterProfileFile(profile, "new", folder / "pointer.txt");
    }
    EXPECT_FALSE(result.saved);
    EXPECT_NE(result.message.find("cannot create a temporary file beside " + profile.string()), std::string::npos)
        << result.message;
    EXPECT_EQ(readWholeFile(profile), "previous");
    EXPECT_FALSE(std::filesystem::exists(folder / "pointer.txt"));
}

TEST(SetterFiles, PointerFailureIsAWarningNotAFailure) {
    TempFolder folder;
    // A regular file cannot have children, so the pointer path below it cannot be created, while
    // the profile beside it can.
    writeWholeFile(folder / "blocker", "a file where the pointer's folder should be");
    const auto profile = folder / "registration.setter.json";
    const SetterSaveResult result = writeSetterProfileFile(profile, "saved", folder / "blocker" / "pointer.txt");
    // saved speaks for the profile alone. A caller has to look at the message as well: it is empty
    // when both files were written and holds the warning here.
    EXPECT_TRUE(result.saved);
    EXPECT_EQ(result.message.rfind("The setter profile was saved, but the last-profile file was not: ", 0), 0u)
        << result.message;
    EXPECT_EQ(readWholeFile(profile), "saved");
}

// In the settings folder, where the windows' file dialogs open: a profile save writes the profile
// and the setter's last-profile file as their owner; over another file kept for the user (the
// startup cache's secret, an organ's preferences, the design tool's setter file) it is refused,
// and that file keeps its bytes.
TEST(SetterFiles, ASaveInTheSettingsFolderWritesItsOwnFilesAndNoOtherKeptFile) {
    TempFolder folder;
    const fixtures::ScopedEnv appData("APPDATA", folder.path().c_str());
    fixtures::ScopedRunFiles run;
    const std::filesystem::path settings = folder / "Sonnarius";
    const auto pointer = setterPointerPath(settings, "o1");
    const SetterSaveResult saved = writeSetterProfileFile(settings / "registration.setter.json", "{\"a\":1}", pointer);
    EXPECT_TRUE(saved.saved);
    EXPECT_EQ(saved.message, "");
    EXPECT_EQ(readWholeFile(pointer), (settings / "registration.setter.json").string());
    // Each entry pairs a file with the words the refusal uses for it. The words end in a blank
    // because the path follows them directly in the message.
    const std::pair<std::filesystem::path, std::string> kept[] = {
        {settings / "startup-cache.secret", "the startup cache secret "},
        {settings / "organ-preferences-o1-12345678.json", "the organ's preferences "},
        {setterFilePath(settings, "o1"), "the setter file "},
    };
    for (const auto& [file, what] : kept) {
        writeWholeFile(file, "kept");
        const SetterSaveResult refused = writeSetterProfileFile(file, "{\"b\":2}", pointer);
        EXPECT_FALSE(refused.saved) << file;
        EXPECT_NE(refused.message.find("it is " + what + file.string() + ", kept for the user"), std::string::npos)
            << refused.message;
        EXPECT_EQ(readWholeFile(file), "kept");
    }
    // The refused saves were given the same pointer and must not have moved it: it still names the
    // first profile.
    EXPECT_EQ(readWholeFile(pointer), (settings / "registration.setter.json").string());
}

}  // namespace
}  // namespace sonnarius::registration
