/*
 * Feeds argument lists to parseCommandLine and checks the options that come back, or the refusal
 * in English and German. The result has three parts: the options, an error whose text is empty for
 * an accepted line and is put into words by text() for a given language, and the language the line
 * itself asked for, if it did. Further tests follow the choice of language from --lang to the
 * environment. They depend on state of the whole process, so they set the locale variables or the
 * numeric locale before the call they check.
 */
#include "launcher/app/launcher_options.h"

#include "launcher/app/launcher_entry.h"
#include "tests/support/common/language_faults.h"
#include "tests/support/common/temp_folder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <optional>

namespace {

using sonnarius::app::LauncherOptions;
using sonnarius::app::parseCommandLine;

// One argument list, without a program name, and what becomes of it. An empty error marks a line
// that must be accepted, and check then looks at its options; the refused rows leave check null.
struct Case {
    std::vector<std::string> args;
    std::string error;  // a part of the expected refusal; empty when accepted
    std::function<void(const LauncherOptions&)> check;
};

TEST(LauncherOptions, ValuesSwitchesClampsAndRefusals) {
    const std::vector<Case> cases = {
        {{}, "", [](const LauncherOptions& o) {
             // Without --lang the language stays unset instead of taking a default, so that
             // windowLanguage can tell a missing option from an explicit one and ask the locale.
             EXPECT_FALSE(o.language);
             EXPECT_EQ(o.simSeconds, 60.0);
             EXPECT_EQ(o.realDiskGb, 2.0);
             EXPECT_FALSE(o.autoMode || o.simulate || o.realDisk || o.autoExit || o.autoSubmit || o.help || o.quick);
         }},
        {{"--lang", "de"}, "", [](const LauncherOptions& o) { EXPECT_EQ(o.language, 0); }},
        {{"--lang", "en"}, "", [](const LauncherOptions& o) { EXPECT_EQ(o.language, 1); }},
        {{"--lang", "DE"}, "--lang needs de or en, not 'DE'", nullptr},
        {{"--lang"}, "--lang needs a value", nullptr},
        {{"--sim-seconds", "90"}, "", [](const LauncherOptions& o) { EXPECT_EQ(o.simSeconds, 90.0); }},
        {{"--sim-seconds", "1"}, "", [](const LauncherOptions& o) { EXPECT_EQ(o.simSeconds, 1.0); }},
        // A value the usage does not allow is refused as it stands, not bent into range.
        {{"--sim-seconds", "0"}, "--sim-seconds needs seconds from 1 to 10,000,000, not '0'", nullptr},
        {{"--sim-seconds", "-5"}, "--sim-seconds needs seconds from 1 to 10,000,000, not '-5'", nullptr},
        {{"--sim-seconds", "0.5"}, "--sim-seconds needs seconds from 1 to 10,000,000, not '0.5'", nullptr},
        {{"--sim-seconds", "1e8"}, "--sim-seconds needs seconds from 1 to 10,000,000, not '1e8'", nullptr},
        {{"--sim-seconds", " 5"}, "--sim-seconds needs seconds from 1 to 10,000,000, not ' 5'", nullptr},
        {{"--sim-seconds", "+5"}, "--sim-seconds needs seconds from 1 to 10,000,000, not '+5'", nullptr},
        {{"--sim-seconds", "ten"}, "--sim-seconds needs seconds from 1 to 10,000,000, not 'ten'", nullptr},
        {{"--sim-seconds", "12abc"}, "--sim-seconds needs seconds from 1 to 10,000,000, not '12abc'", nullptr},
        {{"--real-disk-gb", "100"}, "--real-disk-gb needs GiB from 0.25 to 64, not '100'", nullptr},
        {{"--real-disk-gb", "0"}, "--real-disk-gb needs GiB from 0.25 to 64, not '0'", nullptr},
        {{"--real-disk-gb", "0.25"}, "", [](const LauncherOptions& o) { EXPECT_EQ(o.realDiskGb, 0.25); }},
        {{"--real-disk-gb", "64"}, "", [](const LauncherOptions& o) { EXPECT_EQ(o.realDiskGb, 64.0); }},
        {{"--real-disk-gb", "3.5"}, "", [](const LauncherOptions& o) { EXPECT_EQ(o.realDiskGb, 3.5); }},
        {{"--real-disk-gb", "nan"}, "--real-disk-gb needs GiB from 0.25 to 64, not 'nan'", nullptr},
        // A value option takes the next argument whatever it looks like.
        {{"--settings", "--auto"}, "", [](const LauncherOptions& o) {
             // The path takes the text that looks like a switch, and autoMode must stay off: an
             // argument used up as a value is not read a second time.
             EXPECT_EQ(o.settingsPath, "--auto");
             EXPECT_FALSE(o.autoMode);
         }},
        // A later occurrence wins.
        {{"--settings", "a.ini", "--settings", "b.ini"}, "",
         [](const LauncherOptions& o) { EXPECT_EQ(o.settingsPath, "b.ini"); }},
        {{"--auto", "--auto-exit", "--auto-submit", "--auto-save", "r.txt", "--auto-shots", "shots", "--simulate",
          "--real-disk", "--submit-url", "https://127.0.0.1:8443/x", "--list-devices", "d.txt", "--check-embedded",
          "c.txt", "--help", "--quick"},
         "", [](const LauncherOptions& o) {
             EXPECT_TRUE(o.autoMode && o.autoExit && o.autoSubmit && o.simulate && o.realDisk && o.help && o.quick);
             EXPECT_EQ(o.autoSavePath, "r.txt");
             EXPECT_EQ(o.autoShotsFolder, "shots");
             EXPECT_EQ(o.submitUrl, "https://127.0.0.1:8443/x");
             EXPECT_EQ(o.listDevicesPath, "d.txt");
             EXPECT_EQ(o.checkEmbeddedPath, "c.txt");
         }},
        {{"--submit-url", "http://localhost:8080/x", "--submit-ca", "ca.pem"}, "", [](const LauncherOptions& o) {
             EXPECT_EQ(o.submitUrl, "http://localhost:8080/x");
             EXPECT_EQ(o.submitCaFile, "ca.pem");
         }},
        // Results never cross the network in clear text, nor to a host hidden behind a user part.
        {{"--submit-url", "http://results.example.org/x"},
         "--submit-url: 'http://results.example.org/x': plain http is only allowed to this computer", nullptr},
        {{"--submit-url", "https://me@results.example.org/x"}, "carries a user name or password", nullptr},
        {{"--submit-url", "results.example.org"}, "--submit-url: 'results.example.org' is not an", nullptr},
        {{"--submit-ca"}, "--submit-ca needs a value", nullptr},
        // An empty file or folder name is a malformed line, not a request to skip the file.
        {{"--auto", "--auto-save", ""}, "--auto-save needs a file or folder name, not an empty text", nullptr},
        {{"--auto-shots", ""}, "--auto-shots needs a file or folder name", nullptr},
        {{"--list-devices", ""}, "--list-devices needs a file or folder name", nullptr},
        {{"--settings", ""}, "--settings needs a file or folder name", nullptr},
        {{"--submit-url", ""}, "", [](const LauncherOptions& o) { EXPECT_EQ(o.submitUrl, ""); }},
        {{"--simulat"}, "unknown option '--simulat'", nullptr},
        {{"results.txt"}, "unexpected argument 'results.txt'", nullptr},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        const auto parsed = parseCommandLine(c.args);
        const std::string error = parsed.error.text(sonnarius::texts::kEnglish);
        // If a row that should pass is refused, its error text is printed here and check still
        // runs on the options read so far.
        if (c.error.empty()) {
            EXPECT_EQ(error, "") << line;
            if (c.check) c.check(parsed.options);
        } else {
            // The table may hold just a part of the message, such as "carries a user name or
            // password", so the refusal is searched rather than compared whole.
            EXPECT_NE(error.find(c.error), std::string::npos) << line << "-> " << error;
        }
    }
}

TEST(LauncherOptions, NumbersReadTheSameUnderACommaLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // A copy is needed, because the text setlocale returns may be overwritten by the next call to
    // it.
    const std::string saved = previous != nullptr ? previous : "C";
    // A setlocale that fails leaves the locale as it was, so the skip has nothing to put back.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
    // Under this locale a reader such as strtod stops at the dot and makes 2 of "2.5", while it
    // takes "0,5" as 0.5, which lies within 0.25 to 64. The parser has to do the reverse of both:
    // accept the dot and refuse the comma.
    const auto parsed = parseCommandLine({"--sim-seconds", "2.5", "--real-disk-gb", "0,5"});
    // The numeric locale belongs to the whole process. Putting it back right after the parse
    // limits it to that call, so the error text below is built under the old one.
    std::setlocale(LC_NUMERIC, saved.c_str());
    const std::string error = parsed.error.text(sonnarius::texts::kEnglish);
    EXPECT_NE(error.find("--real-disk-gb needs GiB from 0.25 to 64, not '0,5'"), std::string::npos) << error;
    // The line as a whole is refused, yet the value read before the bad one stays in the options.
    EXPECT_EQ(parsed.options.simSeconds, 2.5);
}

}  // namespace

namespace {

TEST(LauncherOptions, TheDefaultLanguageFollowsTheLocale) {
    using sonnarius::fixtures::ScopedEnv;
    struct Case {
        const char *all, *messages, *lang;
        std::int32_t language;
    };
    // LC_ALL goes before LC_MESSAGES, and that before LANG: in the fifth row a Swiss German LC_ALL
    // wins over two English values. The region and the encoding do not matter, and without a
    // German value the answer is English.
    const Case cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", 0},
        {nullptr, nullptr, "de_AT", 0},
        {nullptr, nullptr, "en_GB.UTF-8", 1},
        {nullptr, "en_US.UTF-8", "de_DE.UTF-8", 1},  // the messages' language wins over LANG
        {"de_CH.UTF-8", "en_US.UTF-8", "en_US.UTF-8", 0},
        {"", nullptr, "de_DE", 0},  // an empty variable counts as unset
        {nullptr, nullptr, nullptr, 1},
        {nullptr, nullptr, "C", 1},
    };
    for (const Case& c : cases) {
        // Each round sets all three variables, the null ones too, so that the environment of the
        // test run cannot decide the answer.
        ScopedEnv all("LC_ALL", c.all), messages("LC_MESSAGES", c.messages), lang("LANG", c.lang);
        EXPECT_EQ(sonnarius::app::defaultLanguage(), c.language) << (c.lang ? c.lang : "-");
    }
}

// The window's language, which the toolkit's stock buttons and file dialogs take too: --lang de
// under no LANG at all gave German pages with "No", "Yes", "Cancel" and "Save" in them.
TEST(LauncherOptions, TheWindowsLanguageIsTheOptionsElseTheLocales) {
    using sonnarius::fixtures::ScopedEnv;
    const struct {
        std::vector<std::string> args;
        const char* lang;
        std::int32_t language;
    } cases[] = {
        {{"--lang", "de"}, nullptr, 0},
        {{"--lang", "en"}, "de_DE.UTF-8", 1},
        {{}, "de_DE.UTF-8", 0},
        {{}, nullptr, 1},
    };
    for (const auto& c : cases) {
        // LC_ALL and LC_MESSAGES outrank LANG and have to be out of the way for the rows to work.
        ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", c.lang);
        const auto parsed = sonnarius::app::parseCommandLine(c.args);
        ASSERT_TRUE(parsed.error.empty());
        EXPECT_EQ(sonnarius::app::windowLanguage(parsed.options), c.language) << (c.lang ? c.lang : "-");
    }
}

// A malformed line is refused in the language the line asks for, wherever its --lang stands, else
// the locale's: "--sim-seconds needs seconds from 1 to 10000000, not 'abc'", "--auto-save needs
// --auto: …" and "--lang needs de or en, not 'fr'" were English under German.
TEST(LauncherOptions, ARefusalIsSaidInTheLanguageTheLineAsksFor) {
    using sonnarius::texts::kEnglish;
    using sonnarius::texts::kGerman;
    // The language is empty when the line asks for none or for one that does not exist, as with
    // "fr". The first row has --lang behind the bad value and still yields German, so the search
    // for it does not end at the first error. In the fourth row --settings takes "--lang" as its
    // value, which leaves "de" as a stray argument; that is reported, and not the misspelt option
    // after it.
    const struct {
        std::vector<std::string> args;
        std::optional<std::int32_t> language;
        const char* german;
    } cases[] = {
        {{"--sim-seconds", "abc", "--lang", "de"}, kGerman,
         "--sim-seconds braucht Sekunden von 1 bis 10.000.000, nicht \u201eabc\u201c"},
        {{"--lang", "en", "--auto-save", "r.txt"}, kEnglish,
         "--auto-save braucht --auto: Die Automatik speichert den Bericht"},
        {{"--lang", "fr"}, std::nullopt, "--lang braucht de oder en, nicht \u201efr\u201c"},
        // A value that names --lang is no --lang.
        {{"--settings", "--lang", "de", "--simulat"}, std::nullopt,
         "Unerwartetes Argument \u201ede\u201c (der Lasttest nimmt nur Optionen)"},
        {{"--real-disk-gb", "0,5"}, std::nullopt, "--real-disk-gb braucht GiB von 0,25 bis 64, nicht \u201e0,5\u201c"},
        {{"--submit-url", "http://results.example.org/x"}, std::nullopt,
         "--submit-url: \u201ehttp://results.example.org/x\u201c: einfaches http ist nur zu diesem Rechner erlaubt "
         "(localhost, 127.0.0.1, ::1); bitte https verwenden"},
        {{"results.txt"}, std::nullopt, "Unerwartetes Argument \u201eresults.txt\u201c (der Lasttest nimmt nur Optionen)"},
    };
    for (const auto& c : cases) {
        const auto parsed = sonnarius::app::parseCommandLine(c.args);
        EXPECT_EQ(parsed.language, c.language) << c.args.front();
        // The error can be put into either language whatever the line asked for: the second row
        // asks for English and is checked in German. Limits follow the language, 10.000.000 and
        // 0,25, while the user's own value is quoted as typed.
        EXPECT_EQ(parsed.error.text(kGerman), c.german);
        const std::vector<std::string> faults = sonnarius::fixtures::germanLineFaults(parsed.error.text(kGerman));
        // Comparing with an empty list, rather than asking for empty(), prints the faults found
        // when the check fails.
        EXPECT_EQ(faults, std::vector<std::string>{}) << c.german;
    }
}

}  // namespace
