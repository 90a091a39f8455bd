/*
 * Follows an own temperament through its form: the fields it opens with, the reading of each cents
 * text, and the check that turns name and fields into a record or a refusal. temperamentFormStart
 * fills the form from a built-in or own temperament, and checkTemperamentForm returns a variant
 * holding either the finished record or the message and the field to focus. Name clashes are
 * looked for both in the list passed in and among the files of the folder, so the tests choose the
 * two separately. The last test covers the clipping of text by UTF-16 units.
 */
#include "player/windows/temperament_form.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <string>
#include <vector>

#include "player/settings/custom_temperament.h"
#include "tests/support/common/temp_folder.h"

namespace sonnarius::windows {
namespace {

// Twelve texts that pass the check, so a refusal in a test comes from the name or from the one
// field it overwrites.
std::array<std::wstring, 12> zeros() {
    std::array<std::wstring, 12> fields;
    fields.fill(L"0.00");
    return fields;
}

// Id and path are derived from the name in the same way as the form derives them, so clashes and
// kept paths can be compared. The name is widened byte by byte and therefore has to be ASCII.
settings::CustomTemperament saved(const std::string& name, const std::filesystem::path& folder) {
    settings::CustomTemperament c;
    c.name = name;
    c.displayName = std::wstring(name.begin(), name.end());
    c.id = settings::customTemperamentId(name);
    c.path = folder / (c.id + ".json");
    return c;
}

TEST(CentsField, ADecimalCommaIsAPointAndOnlyWholeNumbersWithinAHundredCentsPass) {
    // An empty value means that the text must be refused.
    struct Case {
        std::wstring text;
        std::optional<double> value;
    };
    // Both limits belong to the range, and blanks or a tab around the number are ignored. The
    // words nan and inf need their own refusal, since the C library's number parsing accepts them.
    // In "1,2,3" a rest remains after the first number, as it does in "1x".
    const std::vector<Case> cases = {
        {L"-3,25", -3.25}, {L"-3.25", -3.25}, {L"100", 100.0}, {L"-100", -100.0}, {L" +2,5\t", 2.5},
        {L"0", 0.0},       {L"100.5", {}},    {L"-100.001", {}}, {L"Terz", {}},   {L"1x", {}},
        {L"", {}},         {L"  ", {}},       {L"nan", {}},      {L"inf", {}},    {L"1,2,3", {}},
        {L"٣", {}},  // digits of another script are not a number here
    };
    for (const Case& c : cases) {
        // ASSERT ends the test on a mismatch, so *c.value below is read only when it holds a
        // number.
        const auto got = parseCentsField(c.text);
        ASSERT_EQ(got.has_value(), c.value.has_value()) << std::string(c.text.begin(), c.text.end());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.value);
        }
    }
}

TEST(CentsField, ReadsTheSameUnderADecimalCommaLocale) {
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
    // Under this locale strtod expects a comma and would stop at the point, reading 1.5 as 1; the
    // field must give the same value for both signs.
    EXPECT_EQ(parseCentsField(L"-3,25"), -3.25);
    EXPECT_EQ(parseCentsField(L"1.5"), 1.5);
    EXPECT_EQ(centsText(12.0), "12,000");
    std::setlocale(LC_NUMERIC, previous.c_str());
}

// A field shows its cents as the German window writes numbers, and reads back what it showed.
TEST(CentsField, ShowsADecimalCommaAndReadsItBack) {
    // centsText writes three decimals, so these values have no more than three; a finer one would
    // come back rounded and fail the exact comparison.
    for (const double cents : {-100.0, -3.25, 0.0, 0.125, 12.0, 99.999}) {
        const std::string shown = centsText(cents);
        EXPECT_NE(shown.find(','), std::string::npos) << shown;
        EXPECT_EQ(parseCentsField(std::wstring(shown.begin(), shown.end())), cents) << shown;
    }
}

TEST(TemperamentForm, OpensOnTheOwnTemperamentBeingEditedOrTheCurrentBuiltIn) {
    TemperamentFormStart start = temperamentFormStart("werckmeister-iii", {});
    // A built-in temperament only lends its cents. The empty id and name mark the form as one for
    // a new temperament.
    EXPECT_TRUE(start.editingId.empty());
    EXPECT_TRUE(start.name.empty());
    EXPECT_EQ(start.cents[0], 12.0);
    // Compared as shown text, so the value has to agree to three decimals and not to the last bit.
    EXPECT_EQ(centsText(start.cents[1]), "2,000");
    EXPECT_EQ(start.cents[2], 4.0);

    start = temperamentFormStart("original", {});
    EXPECT_EQ(start.cents, settings::TemperamentCents{});

    // An id found in the list opens that temperament for editing, with its id, name and cents
    // taken over.
    settings::CustomTemperament mine = saved("Mein Bach", "/t");
    mine.cents[9] = -1.5;
    start = temperamentFormStart(mine.id, {mine});
    EXPECT_EQ(start.editingId, mine.id);
    EXPECT_EQ(start.name, L"Mein Bach");
    EXPECT_EQ(start.cents[9], -1.5);
}

TEST(TemperamentForm, ANewNameGivesItsHashedIdAndFileWithoutLeadingBlanks) {
    fixtures::TempFolder folder;
    auto fields = zeros();
    fields[0] = L"-3,25";
    fields[11] = L"100";
    const auto checked = checkTemperamentForm(L" \t Meine Stimmung  ", fields, "", {}, folder.path());
    // get_if returns null when the form was refused, so the ASSERT has to come before the record
    // is read.
    const auto* record = std::get_if<settings::CustomTemperament>(&checked);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->id, "custom-fefb5f1a3861fc4d");  // FNV-1a of "meine stimmung"
    // The name keeps its capitals although the id is made from the lower-case form; inner blanks
    // stay and outer ones go.
    EXPECT_EQ(record->name, "Meine Stimmung");
    EXPECT_EQ(record->displayName, L"Meine Stimmung");
    EXPECT_EQ(record->path, folder.path() / "custom-fefb5f1a3861fc4d.json");
    EXPECT_EQ(record->cents[0], -3.25);
    EXPECT_EQ(record->cents[11], 100.0);
}

TEST(TemperamentForm, RefusalsNameTheProblemAndTheCentsFieldToCorrect) {
    // No file can exist in this folder, so the clashes below are found through the list of own
    // temperaments alone.
    const std::filesystem::path folder = "/nonexistent-temperament-folder";
    const settings::CustomTemperament bach = saved("Bach", folder);
    const settings::CustomTemperament other = saved("Andere", folder);
    // focus is the index of the cents field to correct, or -1 when the name is at fault.
    struct Case {
        std::wstring name;
        int badField;  // -1: none
        std::wstring badText;
        std::string editing;
        std::string message;
        int focus;
    };
    const std::wstring eighty(80, L'x');
    // The limit of 80 counts UTF-16 units: 79 + 2 = 81 is refused, even where wchar_t has 32 bits
    // and the string holds just 80 elements. A clash with "Bach" is worded by what is being done:
    // a new temperament gets the message about the id, a renamed one the message about the name.
    const std::vector<Case> cases = {
        {std::wstring(81, L'x'), -1, L"", "", kTemperamentNameMessage, -1},
        {L"   \t ", -1, L"", "", kTemperamentNameMessage, -1},
        {L"Zeile\nZwei", -1, L"", "", kTemperamentNameMessage, -1},
        // 79 units and a character outside the basic plane (two UTF-16 units).
        {std::wstring(79, L'x') + L"\U0001D11E", -1, L"", "", kTemperamentNameMessage, -1},
        {L"Neu", 4, L"100.5", "", kTemperamentCentsMessage, 4},
        {L"Neu", 0, L"Terz", "", kTemperamentCentsMessage, 0},
        {L"Neu", 7, L"1x", "", kTemperamentCentsMessage, 7},
        {L"Neu", 11, L"", "", kTemperamentCentsMessage, 11},
        // Differs from "Bach" only in case: the same id.
        {L"BACH", -1, L"", "", kTemperamentIdTakenMessage, -1},
        // Renaming one own temperament to the name of another.
        {L"Bach", -1, L"", other.id, kTemperamentNameTakenMessage, -1},
    };
    for (const Case& c : cases) {
        // Without this guard, -1 would become a huge index in the cast.
        auto fields = zeros();
        if (c.badField >= 0) fields[static_cast<std::size_t>(c.badField)] = c.badText;
        const auto checked = checkTemperamentForm(c.name, fields, c.editing, {bach, other}, folder);
        const auto* refusal = std::get_if<TemperamentRefusal>(&checked);
        ASSERT_NE(refusal, nullptr) << c.message;
        EXPECT_EQ(refusal->message, c.message);
        EXPECT_EQ(refusal->focusField, c.focus) << c.message;
    }
    // Eighty characters are enough; renaming to its own name keeps its id and file.
    EXPECT_TRUE(std::holds_alternative<settings::CustomTemperament>(
        checkTemperamentForm(eighty, zeros(), "", {bach, other}, folder)));
    // The entry whose id is being edited does not count as a clash with itself.
    const auto renamed = checkTemperamentForm(L"Bach", zeros(), bach.id, {bach, other}, folder);
    ASSERT_TRUE(std::holds_alternative<settings::CustomTemperament>(renamed));
    EXPECT_EQ(std::get<settings::CustomTemperament>(renamed).path, bach.path);
    // The temperament being edited was removed meanwhile: nothing to save, nothing to say.
    const auto gone = checkTemperamentForm(L"Bach", zeros(), "custom-0000000000000000", {bach}, folder);
    ASSERT_TRUE(std::holds_alternative<TemperamentRefusal>(gone));
    // The id is in no list entry any more, so the refusal carries the silent flag to keep the
    // window from showing a message.
    EXPECT_TRUE(std::get<TemperamentRefusal>(gone).silent);
}

TEST(TemperamentForm, AFileOfTheSameIdOnDiskIsNotOverwritten) {
    fixtures::TempFolder folder;
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // the check runs. The list passed below is empty, which leaves the file as the one cause for
    // refusal; "Kopie" and "kopie" share an id.
    std::ofstream(folder.path() / (settings::customTemperamentId("Kopie") + ".json")) << "{}";
    const auto checked = checkTemperamentForm(L"kopie", zeros(), "", {}, folder.path());
    ASSERT_TRUE(std::holds_alternative<TemperamentRefusal>(checked));
    EXPECT_EQ(std::get<TemperamentRefusal>(checked).message, kTemperamentIdTakenMessage);
}

TEST(Utf16Clip, NeverSplitsAPair) {
    EXPECT_EQ(clipUtf16(L"abc", 2), L"ab");
    // The limit counts units: a takes one and the clef two. A limit of 2 falls inside the pair, so
    // the whole character goes and "a" remains; 3 units hold both.
    EXPECT_EQ(clipUtf16(L"a\U0001D11Eb", 2), L"a");
    EXPECT_EQ(clipUtf16(L"a\U0001D11Eb", 3), L"a\U0001D11E");
}

}  // namespace
}  // namespace sonnarius::windows
