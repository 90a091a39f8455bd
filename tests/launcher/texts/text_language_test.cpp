// The launcher's window, report and boxes speak the language chosen at start, one language at a
// time: every text of its tables in German has no English word and no German word spelt without
// its umlauts or ß, and in English no German word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/texts/command_line_texts.h"
#include "launcher/texts/reason_texts.h"
#include "launcher/texts/result_texts.h"
#include "launcher/texts/terminal_texts.h"
#include "launcher/texts/text_format.h"
#include "launcher/texts/timing_texts.h"
#include "launcher/texts/ui_texts.h"
#include "tests/support/common/language_faults.h"

namespace sonnarius::texts {
namespace {

struct Entry {
    std::string where;
    std::string german;
    std::string english;
};

// Every text of the tables, its placeholders filled with figures (names are no words of either
// language).
std::vector<Entry> tableTexts() {
    const std::vector<std::string> figures = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    const auto filled = [&](std::string_view text) { return formatText(text, figures); };
    std::vector<Entry> out;
    for (unsigned id = 0; id < kTextCount; ++id)
        out.push_back({"text " + std::to_string(id), filled(tr(kGerman, id)), filled(tr(kEnglish, id))});
    for (std::int32_t test = 1; test <= 10; ++test) {
        out.push_back({"test name", filled(testName(kGerman, test)), filled(testName(kEnglish, test))});
        out.push_back({"test unit", filled(testUnit(kGerman, test)), filled(testUnit(kEnglish, test))});
    }
    for (unsigned id = 0; id < static_cast<unsigned>(ResultText::count); ++id)
        out.push_back({"result text " + std::to_string(id), filled(resultText(kGerman, static_cast<ResultText>(id))),
                       filled(resultText(kEnglish, static_cast<ResultText>(id)))});
    for (unsigned id = 0; id < static_cast<unsigned>(TimingText::count); ++id)
        out.push_back({"timing text " + std::to_string(id), filled(timingText(kGerman, static_cast<TimingText>(id))),
                       filled(timingText(kEnglish, static_cast<TimingText>(id)))});
    for (const ReasonPattern& p : reasonPatterns())
        out.push_back({"reason", filled(p.german), filled(p.english)});
    for (unsigned id = 0; id < static_cast<unsigned>(TerminalText::count); ++id)
        out.push_back({"terminal text " + std::to_string(id),
                       filled(terminalText(kGerman, static_cast<TerminalText>(id))),
                       filled(terminalText(kEnglish, static_cast<TerminalText>(id)))});
    for (unsigned id = 0; id < static_cast<unsigned>(CommandLineText::count); ++id)
        out.push_back({"command line text " + std::to_string(id),
                       filled(commandLineText(kGerman, static_cast<CommandLineText>(id))),
                       filled(commandLineText(kEnglish, static_cast<CommandLineText>(id)))});
    for (const int signal : {1, 2, 3, 15, 10, 12, 14, 13, 31})
        out.push_back({"signal " + std::to_string(signal), signalText(kGerman, signal), signalText(kEnglish, signal)});
    return out;
}

// What the check finds: a number written in the other language's way ("10,8 GiB" in English, "34.6 s"
// in German) and ASCII quotation marks in German; grouped figures ("17.464", "1,715"), versions
// and names pass.
TEST(TextLanguage, TheCheckFindsNumbersAndQuotesOfTheOtherLanguage) {
    EXPECT_NE(fixtures::germanTextFaults("nach 34.6 s Spielzeit"), std::vector<std::string>{});
    EXPECT_NE(fixtures::germanTextFaults("Testdaten: 10.8 GiB"), std::vector<std::string>{});
    EXPECT_NE(fixtures::germanTextFaults("zum Beispiel \"jackd\""), std::vector<std::string>{});
    EXPECT_NE(fixtures::englishTextFaults("Test data: 10,8 GiB"), std::vector<std::string>{});
    EXPECT_NE(fixtures::englishTextFaults("free at start: 16,25 GB"), std::vector<std::string>{});
    for (const char* german : {"bei 17.464 Stimmen", "Testdaten: 10,8 GiB", "Tool 1.0.0-sim, Engine Simulation",
                               "„jackd -r 48000“", "Adresse 127.0.0.1", "gefunden \"schemaVersion\": 2; erwartet 1"})
        EXPECT_EQ(fixtures::germanTextFaults(german), std::vector<std::string>{}) << german;
    for (const char* english : {"at least 1,715 voices", "Test data: 10.8 GiB", "tool 1.0.0-sim, engine simulation"})
        EXPECT_EQ(fixtures::englishTextFaults(english), std::vector<std::string>{}) << english;
}

// What the tables' check finds: a quantity written "{d}", which would keep its English number in
// a German text; marked "[d]", and a name, a rate or a period "{d}", pass.
TEST(TextLanguage, TheCheckFindsQuantitiesNotMarkedAsSuch) {
    for (const char* unmarked : {"after {0} s of playing", "at {0} voices ({1})", "{2} GiB free", "DSP: {0}%",
                                 "within {0} s", "nach {0} min", "bei {1} Stimmen", "({0} key presses)"})
        EXPECT_NE(fixtures::unmarkedQuantities(unmarked), std::vector<std::string>{}) << unmarked;
    for (const char* fine : {"after [0] s of playing", "at [0] voices ({1})", "[2] GiB free", "DSP: [0]%",
                             "the file {0} is empty", "runs at {0} Hz", "a period of {1} frames", "{0} stopped",
                             "{0} / {1}", "the server {0} started"})
        EXPECT_EQ(fixtures::unmarkedQuantities(fine), std::vector<std::string>{}) << fine;
}

// What the typography check finds in either language, the windows' faults among them ("DSP: 0,5%",
// "(0-200 %)", "… - Orgelspieltisch", "Swell  (Manual 3)", "Simulation, 48000 Hz" beside
// "13.971", "… werden. (neben …)"), and what it leaves: a date, a version, a command or a found
// text between quotation marks, a name's digits, an indented line.
TEST(TextLanguage, TheTypographyCheckFindsWhatBothLanguagesWriteOneWay) {
    for (const char* fault :
         {"DSP: 0,5% (max 20,6%)", "Windmodell: Effektstärke (0-200 %)", "Sonnarius v1.55 - Orgelspieltisch",
          "Swell  (Manual 3)", "Simulation, 48000 Hz", "1024 frames", "Speichern unter...",
          "Die Datei konnte nicht gespeichert werden. (neben /x kann keine temporäre Datei angelegt werden)",
          "free at start: 16384 MB", "12,5\u2030"})
        EXPECT_NE(fixtures::typographyFaults(fault), std::vector<std::string>{}) << fault;
    for (const char* fine :
         {"DSP: 0,5 % (max 20,6 %)", "Windmodell: Effektstärke (0–200 %)", "Sonnarius v1.55 – Orgelspieltisch",
          "Swell (Manual 3)", "Simulation, 48.000 Hz", "1,024 frames", "Speichern unter …", "2024-01-05 12:00",
          "Tool 1.0.0-sim", "„jackd -d alsa -r 48000 -p 256“", "\"jackd -r 44100\"", "Test 1234", "hw:0-1",
          "  --lang de|en", "Die Datei konnte nicht gespeichert werden (neben /x …).", "Stimmen: 12/4.096",
          "Manual 3 hat 61 Tasten", "48\u00a0000 Hz"})
        EXPECT_EQ(fixtures::typographyFaults(fine), std::vector<std::string>{}) << fine;
    // A German line begins as a sentence; a name that opens it is its own.
    for (const char* line : {"der Bericht dessen, was der Test abgeschlossen hatte, wurde gespeichert",
                             "nicht geschrieben: Bericht /r/rep.txt", "über den Server"})
        EXPECT_NE(fixtures::germanLineFaults(line), std::vector<std::string>{}) << line;
    for (const char* line : {"Der Bericht wurde gespeichert", "/r/rep.txt: kann nicht gelesen werden",
                             "--lang braucht de oder en, nicht „fr“", "Über den Server"})
        EXPECT_EQ(fixtures::germanLineFaults(line), std::vector<std::string>{}) << line;
}

// The usage that --help prints and a refused line follows, in the language of the window: an
// option's column is its name.
TEST(TextLanguage, TheUsageSpeaksEachLanguage) {
    const auto lines = [](std::string_view usage) {
        std::vector<std::string> out;
        for (std::size_t at = 0; at < usage.size();) {
            const std::size_t end = std::min(usage.find('\n', at), usage.size());
            std::string line(usage.substr(at, end - at));
            // The columns' blanks, and the option with its argument before them, are no text.
            if (const std::size_t gap = line.find("  ", line.find_first_not_of(' ')); gap != std::string::npos)
                line = line.substr(line.find_first_not_of(' ', gap));
            else if (line.find_first_not_of(' ') != 0 && line.find_first_not_of(' ') != std::string::npos)
                line = line.substr(line.find_first_not_of(' '));
            out.push_back(line);
            at = end + 1;
        }
        return out;
    };
    for (const std::string& line : lines(usageText(kGerman)))
        EXPECT_EQ(fixtures::germanTextFaults(line), std::vector<std::string>{}) << line;
    for (const std::string& line : lines(usageText(kEnglish)))
        EXPECT_EQ(fixtures::englishTextFaults(line), std::vector<std::string>{}) << line;
    EXPECT_EQ(usageText(kGerman).rfind("Aufruf: SonnariusPerfTest [Optionen]\n", 0), 0u);
    EXPECT_EQ(usageText(kEnglish).rfind("usage: SonnariusPerfTest [options]\n", 0), 0u);
}

TEST(TextLanguage, EachTableTextSpeaksItsOwnLanguage) {
    for (const Entry& e : tableTexts()) {
        EXPECT_EQ(fixtures::germanTextFaults(e.german), std::vector<std::string>{}) << e.where << ": " << e.german;
        EXPECT_EQ(fixtures::englishTextFaults(e.english), std::vector<std::string>{}) << e.where << ": " << e.english;
    }
}

// What reaches the German window from below: the executor's and the data pack's refusals, and the
// player's own messages as the host wrote them, said in the player's windows' words; in English as
// they were written.
TEST(TextLanguage, TheLowerLayersWordsComeInTheWindowsLanguage) {
    const struct {
        const char* english;
        const char* german;
    } cases[] = {
        {"cannot start the engine: cannot make the folder /w/organ: Permission denied",
         "die Engine kann nicht gestartet werden: der Ordner /w/organ kann nicht angelegt werden: Keine Berechtigung"},
        {"truncated data pack", "abgeschnittenes Datenpaket"},
        {"not enough free space on /d/w for the test data: 2.0 GiB free, 2.2 GiB needed (0.2 GiB and a reserve of "
         "2.0 GiB)",
         "zu wenig freier Platz auf /d/w für die Testdaten: 2,0 GiB frei, 2,2 GiB nötig (0,2 GiB und eine Reserve von "
         "2,0 GiB)"},
        {"the test file /d/w/t.snorg was not finished: not enough free space on /d/w for the rest of the test data: "
         "4.9 GiB free, 5.1 GiB needed (3.1 GiB and a reserve of 2.0 GiB); what was written is removed",
         "die Testdatei /d/w/t.snorg wurde nicht fertig geschrieben: zu wenig freier Platz auf /d/w für den Rest der "
         "Testdaten: 4,9 GiB frei, 5,1 GiB nötig (3,1 GiB und eine Reserve von 2,0 GiB); das Geschriebene wurde "
         "entfernt"},
        {"engine: the audio server stopped after 10.2 s of playing",
         "Engine: der Audioserver wurde nach 10,2 s Spielzeit beendet"},
        {"engine stopped while loading (exit code 1): no JACK server runs; the player joins a running server and "
         "never starts one: start it first, for example \"jackd -d alsa -r 48000 -p 256\" (\"jackd -d dummy -r "
         "48000 -p 256\" without a sound card)",
         "die Engine hat sich beim Laden beendet (Exit-Code 1): es läuft kein JACK-Server; das Programm verbindet sich "
         "nur mit einem laufenden Server und startet keinen selbst: bitte zuerst einen starten, zum Beispiel „jackd "
         "-d alsa -r 48000 -p 256“ („jackd -d dummy -r 48000 -p 256“ ohne Soundkarte)"},
        // What the launcher's terminal says in the output layer's words.
        {"not written: report /r/rep.txt: cannot replace /r/rep.txt: system error 28 (No space left on device)",
         "nicht geschrieben: Bericht /r/rep.txt: /r/rep.txt kann nicht ersetzt werden: Systemfehler 28 (Kein Platz "
         "mehr auf dem Datenträger)"},
        {"removed what a stopped run left while writing /r/rep.txt: rep.txt.sn-Ab12Cd.tmp (12 bytes)",
         "entfernt, was ein abgebrochener Lauf beim Schreiben von /r/rep.txt hinterließ: rep.txt.sn-Ab12Cd.tmp (12 "
         "Bytes)"},
        {"the launcher's settings /s/s.ini", "die Einstellungen des Lasttests /s/s.ini"},
        // An answer of the host refused by its file and line: what was found stands as it was found,
        // between the quotation marks of the language (a double quote in it escaped only between "…").
        {"engine: /w/run/ready.txt:4: malformed frames \"m\\u0001ny\"",
         "Engine: /w/run/ready.txt:4: fehlerhafte Angabe frames: „m\\u0001ny“"},
        {"engine: /w/run/result-1.txt:5: max_pipes holds no number: \"12\\\"\"",
         "Engine: /w/run/result-1.txt:5: max_pipes enthält keine Zahl: „12\"“"},
        {"engine: /w/run/result-1.txt holds a NUL byte on line 2 (\"pass=1\\u0000\"): a text document has none",
         "Engine: /w/run/result-1.txt enthält in Zeile 2 ein Nullbyte („pass=1\\u0000“): ein Textdokument enthält "
         "keines"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(localizeReason(c.english, kGerman), c.german);
        EXPECT_EQ(fixtures::germanTextFaults(fixtures::withoutPaths(localizeReason(c.english, kGerman))),
                  std::vector<std::string>{});
        EXPECT_EQ(localizeReason(c.english, kEnglish), c.english);
    }
}

}  // namespace
}  // namespace sonnarius::texts
