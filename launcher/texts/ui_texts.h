#pragma once
#include <cstdint>
#include <string_view>

// The launcher's one table of fixed texts: every text its window, report, message boxes and skip
// reasons show, numbered 0 to 141, each in German and English (UTF-8). The language is chosen once
// at start. Pure data: any thread may call these.
namespace sonnarius::texts {

// 0 German, any other value English.
using Language = std::int32_t;
inline constexpr Language kGerman = 0;
inline constexpr Language kEnglish = 1;

inline constexpr unsigned kTextCount = 142;

// The ids the code names; every other text is addressed by its number where it is shown.
enum TextId : unsigned {
    kUnknown = 27,
    kNotEnoughMemory = 29,  // {0} GB free, {1} GB needed
    kNotEnoughSpace = 30,   // {0} drive, {1} GiB free, {2} GiB needed (one decimal each)
    kCancelledByUser = 31,
    kNoAudioDevice = 32,
    kNotApplicable = 33,
    kTestOfCount = 51,  // Test {0} of {1}
    kPercentDone = 52,
    kMinutes = 53,
    kSeconds = 54,
    kTestComplete = 58,
    kPrivacyNotice = 93,       // {0} the privacy page, {1} the operator's name and addresses
    kDamagedTestData = 124,    // {0} what the data pack's reader said
    kSubmitOffNoServer = 125,  // beside the greyed Submit button
    kSubmitDone = 126,         // beside the greyed Submit button
    kPrivacyNoticeNoOperator = 127,
    kEmailNoteNoOperator = 128,        // in place of text 85 (the voucher) in a build without an operator
    kBufferServerPeriod = 129,         // {0} frames, {1} ms: a buffer entry, the JACK server's period
    kBufferDefaultServerPeriod = 130,  // the same for the default buffer
    kPeriodChanged = 131,              // {0} the server's period, {1} the test's, {2} test 7's
    kPeriodKept = 132,                 // {0} the server's period, {1} test 7's
    kCannotStartNow = 133,             // {0} why (another test holds the audio server)
    kSavedDriveNotOffered = 134,       // {0} the drive chosen last time, {1} the one the test uses
    kSavedDeviceNotOffered = 135,      // {0} the device chosen last time, {1} the one the test uses
    // A simulated test measures nothing and is no real test's length: the welcome page's text in
    // place of text 39 ({0} how long it runs, {1} text 137 or 138), the setup page's note of its
    // test file in place of text 34, the running page's notice in place of text 94 ({0} how long it
    // runs), and a row's status in place of text 22.
    kSimulatedWelcome = 136,
    kSimulatedNoTestFile = 137,
    kSimulatedTestFile = 138,  // {0} GiB
    kSimulatedNotice = 139,
    kGenerated = 140,
    kSaveFailedBecause = 141,  // text 71 with its reason inside the sentence: {0} why
};

// The German entry for language 0, the English one otherwise; the empty text for an id of kTextCount or more.
std::string_view tr(Language language, unsigned id);

// "de" for German, "en" otherwise.
std::string_view languageCode(Language language);

}  // namespace sonnarius::texts
