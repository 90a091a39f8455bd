/*
 * Answers two questions about the command line in German or English: which wording belongs to a
 * refusal id, and what the whole usage says. Both answers are views into constants built at
 * compile time, so a call allocates nothing and changes no state, and no call has to come before
 * another. The refusals sit in one table whose rows are found by position, so a row and its
 * enumerator must stand at the same place in their lists. A refusal still carries its {0} when it
 * leaves here and the caller has to fill it, while the usage has no placeholders.
 */
#include "launcher/texts/command_line_texts.h"

#include <array>
#include <utility>

namespace sonnarius::texts {

namespace {

using CommandLineEntry = std::pair<std::string_view, std::string_view>;  // German, English

// The ranges as the usage gives them, and the options as they are typed: names in either language.
constexpr std::array<CommandLineEntry, static_cast<std::size_t>(CommandLineText::count)> kCommandLineTable{{
    {"Unbekannte Option „{0}“", "unknown option '{0}'"},
    {"Unerwartetes Argument „{0}“ (der Lasttest nimmt nur Optionen)",
     "unexpected argument '{0}' (the launcher takes options only)"},
    {"{0} braucht einen Wert", "{0} needs a value"},
    {"--lang braucht de oder en, nicht „{0}“", "--lang needs de or en, not '{0}'"},
    {"--sim-seconds braucht Sekunden von 1 bis 10.000.000, nicht „{0}“",
     "--sim-seconds needs seconds from 1 to 10,000,000, not '{0}'"},
    {"--real-disk-gb braucht GiB von 0,25 bis 64, nicht „{0}“", "--real-disk-gb needs GiB from 0.25 to 64, not '{0}'"},
    {"{0} braucht einen Datei- oder Ordnernamen, keinen leeren Text",
     "{0} needs a file or folder name, not an empty text"},
    {"--submit-url: {0}", "--submit-url: {0}"},
    {"--auto-save braucht --auto: Die Automatik speichert den Bericht",
     "--auto-save needs --auto: the automation saves the report"},
    {"--auto-submit braucht --auto: Die Automatik reicht die Ergebnisse ein",
     "--auto-submit needs --auto: the automation submits the results"},
    {"--auto-exit braucht --auto: Die Automatik schließt das Fenster, wenn sie fertig ist",
     "--auto-exit needs --auto: the automation closes the window when it is done"},
}};

// The adjacent literals join into one string, so each piece needs its own \n or two lines of the
// usage run together. The columns are aligned by characters as shown, not by bytes: an umlaut
// takes two bytes in UTF-8. Limits are plain text here, written the German way (0,25 and
// 10.000.000). The range of --sim-seconds, like that of --real-disk-gb, stands in four places,
// both usages and both wordings of its refusal, so a changed limit has to be changed in all four.
constexpr std::string_view kGermanUsage =
    "Aufruf: SonnariusPerfTest [Optionen]\n"
    "Misst, wie viel Orgel dieser Rechner spielen kann: ein Assistent, der den Rechner untersucht, den\n"
    "Lasttest ausführt und das Ergebnis zeigt.\n"
    "\n"
    "  --lang de|en          Sprache des Fensters (Vorgabe: die der Spracheinstellung)\n"
    "  --simulate            den Test über die Simulation laufen lassen, ohne die Engine\n"
    "  --sim-seconds S       Länge eines simulierten Tests in Sekunden, 1 bis 10.000.000 (Vorgabe 60)\n"
    "  --real-disk           die Simulation schreibt und liest eine echte Testdatei\n"
    "  --real-disk-gb GB     Größe dieser Datei in GiB, 0,25 bis 64 (Vorgabe 2)\n"
    "  --settings DATEI      Einstellungsdatei anstelle der settings.ini des Benutzers (eine Datei in\n"
    "                        einem Ordner, den es gibt)\n"
    "  --submit-url URL      wohin die Ergebnisse eingereicht werden: eine https-Adresse (einfaches\n"
    "                        http nur zu diesem Rechner); im Simulationsmodus die einzige Adresse\n"
    "  --submit-ca DATEI     beim Einreichen den Zertifizierungsstellen in DATEI (PEM) vertrauen\n"
    "                        statt denen des Systems, für einen eigenen Ergebnisserver\n"
    "  --auto                Automatik: Die Seiten gehen von selbst weiter, und der Test startet\n"
    "  --auto-exit           die Automatik schließt das Fenster, wenn sie fertig ist (mit --auto,\n"
    "                        wie --auto-save und --auto-submit)\n"
    "  --auto-shots ORDNER   von jeder gezeigten Seite ein BMP-Bildschirmfoto in ORDNER speichern\n"
    "  --auto-save DATEI     die Automatik speichert den Bericht in DATEI und sein JSON daneben\n"
    "  --auto-submit         die Automatik reicht die Ergebnisse ein\n"
    "  --quick               für Tests: ein kurzer echter Test (Stufen von 1,5 s, etwa 50 MB Testdaten,\n"
    "                        höchstens 4 Render-Threads, wenige Wiederholungen) mit groben Werten\n"
    "  --list-devices DATEI  die Audiogeräte in DATEI schreiben und beenden\n"
    "  --check-embedded DATEI  die Selbstprüfung der eingebetteten Engine in DATEI schreiben und\n"
    "                        beenden\n"
    "  --help                dieser Text\n"
    "\n"
    "Exit-Codes: 0 erledigt, 1 die Aufgabe ist fehlgeschlagen (eine Datei, die nicht gelesen oder\n"
    "geschrieben werden kann, kein Bildschirm, ein unbeaufsichtigtes Speichern oder Einreichen, das\n"
    "fehlschlug, ein automatischer Test, der nicht bis zu seinem Ende lief: abgebrochen, geschlossen,\n"
    "durch ein Signal oder eine verlorene Engine beendet, wobei sein Bericht das Abgeschlossene\n"
    "behält), 2 eine fehlerhafte Befehlszeile.\n";

// Lists the same options in the same order as the German usage, with the same defaults and exit
// codes. Nothing ties the two together at compile time, so an option added to one has to be added
// to the other by hand. The text ends with its own line break.
constexpr std::string_view kEnglishUsage =
    "usage: SonnariusPerfTest [options]\n"
    "Measures how much organ this computer can play: a wizard that probes the machine, runs the\n"
    "load test and shows the result.\n"
    "\n"
    "  --lang de|en          language of the window (default: from the locale)\n"
    "  --simulate            run the test over the simulation, without the player\n"
    "  --sim-seconds S       length of a simulated test in seconds, 1 to 10,000,000 (default 60)\n"
    "  --real-disk           the simulation writes and reads a real test file\n"
    "  --real-disk-gb GB     size of that file in GiB, 0.25 to 64 (default 2)\n"
    "  --settings FILE       settings file instead of the per-user settings.ini (a file, in a\n"
    "                        folder that is there)\n"
    "  --submit-url URL      where results are submitted: an https address (plain http only to\n"
    "                        this computer); in simulation mode the only address used\n"
    "  --submit-ca FILE      trust the certificate authorities in FILE (PEM) for the submission\n"
    "                        instead of the system's, for a results server of your own\n"
    "  --auto                automation: the pages advance by themselves and the test starts\n"
    "  --auto-exit           the automation closes the window when it is done (with --auto, as\n"
    "                        --auto-save and --auto-submit)\n"
    "  --auto-shots FOLDER   save a BMP screenshot of every page shown into FOLDER\n"
    "  --auto-save FILE      the automation saves the report to FILE and its JSON beside it\n"
    "  --auto-submit         the automation submits the results\n"
    "  --quick               for tests: a short real test (1.5 s stages, about 50 MB of test data,\n"
    "                        at most 4 workers, few repeats) whose figures are rough\n"
    "  --list-devices FILE   write the audio devices to FILE and exit\n"
    "  --check-embedded FILE write the self-check of the embedded player to FILE and exit\n"
    "  --help                this text\n"
    "\n"
    "Exit codes: 0 done, 1 the job failed (a file that cannot be read or written, no display,\n"
    "an unattended save or submission that failed, an automated test that did not run to its\n"
    "end: cancelled, closed, ended by a signal or a lost player, its report keeping what was\n"
    "finished), 2 a malformed command line.\n";

}  // namespace

// The view points at a string literal and stays valid for the whole run, so a caller may keep it.
// For example, needsValue in German gives "{0} braucht einen Wert", with the option still to be
// put in.
std::string_view commandLineText(Language language, CommandLineText id) {
    // A scoped enum does not convert to an index by itself. Its underlying type is unsigned, so
    // the index cannot be negative and one upper bound is enough.
    const auto index = static_cast<std::size_t>(id);
    // The table has as many rows as the value of count, now 11, so the last valid index is 10.
    // Passing count itself, or a larger number cast to the enum, gives an empty view instead of a
    // read past the end of the array.
    if (index >= kCommandLineTable.size()) return {};
    // The first of each pair is German, the second English. Whatever is not kGerman gets English,
    // so another language would fall back to it.
    return language == kGerman ? kCommandLineTable[index].first : kCommandLineTable[index].second;
}

// Uses the same fallback to English as the refusals, so a refusal and the usage printed after it
// agree when both are asked for with the same language.
std::string_view usageText(Language language) { return language == kGerman ? kGermanUsage : kEnglishUsage; }

}  // namespace sonnarius::texts
