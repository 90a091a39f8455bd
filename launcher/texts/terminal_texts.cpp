/*
 * Supplies the sentences the launcher prints on the terminal, in German or English, and names the
 * signal that ended a program. Messages are templates in a constant table indexed by an enum;
 * terminalText returns them with their placeholders still in place, so the caller has to fill in
 * paths, reasons and names. Signal names take two routes: German ones come from a small table
 * here, English ones from the C library. The text of signalText can serve as a value for the
 * templates that say what ended a run.
 */
#include "launcher/texts/terminal_texts.h"

#include <csignal>
#include <cstring>

#include <array>
#include <utility>

#include "launcher/texts/text_format.h"

namespace sonnarius::texts {

namespace {

using TerminalEntry = std::pair<std::string_view, std::string_view>;  // German, English

// The position of a row is its TerminalText value, so rows and enum values must be added, moved
// and removed together. A row too many is a compile error, while one too few leaves an empty pair
// at the end that prints as nothing. The German and the English half must give each placeholder
// number the same meaning, even where the word order differs, since the caller does not know which
// half it received.
constexpr std::array<TerminalEntry, static_cast<std::size_t>(TerminalText::count)> kTerminalTable{{
    {"Dieses Programm enthält keine Engine, kein Teststück und kein Datenpaket: Die Selbstprüfung schlägt fehl",
     "this build embeds no player, test piece or data pack: the self-check fails"},
    {"Die Selbstprüfung ist fehlgeschlagen: {0} (ihr Bericht: {1})", "the self-check failed: {0} (its report: {1})"},
    {"{0} {1} ist {2}, für den Benutzer aufbewahrt und nur {3} geschrieben",
     "{0} {1} is {2}, kept for the user and written only by {3}"},
    {"{0} {1} ist {2}: Der Lasttest schreibt nie über eine Datei, die er liest",
     "{0} {1} is {2}: the launcher never writes over a file it reads"},
    {"Das Bildschirmfoto {0} von --auto-shots ist {1}, für den Benutzer aufbewahrt und nur {2} geschrieben",
     "the screenshot {0} of --auto-shots is {1}, kept for the user and written only by {2}"},
    {"Das Bildschirmfoto {0} von --auto-shots ist {1}: Der Lasttest schreibt nie über eine Datei, die er liest",
     "the screenshot {0} of --auto-shots is {1}: the launcher never writes over a file it reads"},
    {"--settings {0}: Den Ordner {1} gibt es nicht", "--settings {0}: the folder {1} does not exist"},
    {"--settings {0}: {1} ist kein Ordner", "--settings {0}: the folder {1} is not a folder"},
    {"--settings {0}: Das ist {1}, keine gewöhnliche Datei; bitte eine Einstellungsdatei angeben",
     "--settings {0} is {1}, not a regular file: name a settings file"},
    {"{0}: {1}", "{0}: {1}"},
    {"Das Fenster kann nicht geöffnet werden: {0}", "cannot open the window: {0}"},
    {"Dieses Programm enthält keine Engine zum Testen: Der Test läuft über die Simulation",
     "this build carries no player to test with: the test runs over the simulation"},
    {"Der Test kann nicht starten: {0}", "the test cannot start: {0}"},
    {"Der Test ist unvollständig: {0}", "the test is incomplete: {0}"},
    {"Die Ergebnisse wurden nicht angenommen: {0}", "the results were not accepted: {0}"},
    {"Die Ergebnisse können nicht eingereicht werden: {0}", "the results cannot be submitted: {0}"},
    {"{0}: Der laufende Test wurde abgebrochen, seine Engine beendet und seine Dateien entfernt",
     "{0}: the running test was cancelled, its player stopped and its files removed"},
    {"Das Fenster wurde geschlossen: Der laufende Test wurde abgebrochen, seine Engine beendet und seine Dateien "
     "entfernt",
     "the window was closed: the running test was cancelled, its player stopped and its files removed"},
    {"Die Verbindung zum Bildschirm ging verloren: Der Test wurde abgebrochen und seine Dateien entfernt",
     "the display was lost: the test was cancelled and its files removed"},
    {"Die Verbindung zum Bildschirm ging verloren", "the display was lost"},
    {"Das Fenster wurde von einem anderen Programm zerstört; die Einstellungen wurden nicht gespeichert",
     "the window was destroyed by another program; the settings were not saved"},
    {"Das Fenster wurde von einem anderen Programm zerstört: Der Test wurde abgebrochen und seine Dateien "
     "entfernt; die Einstellungen wurden nicht gespeichert",
     "the window was destroyed by another program: the test was cancelled and its files removed; the settings were "
     "not saved"},
    {"Durch ein Beenden-Signal beendet, bevor der automatische Test vollständig war",
     "ended by a termination signal before the automated test was complete"},
    {"Das Fenster wurde geschlossen, bevor der automatische Test vollständig war",
     "the window was closed before the automated test was complete"},
    {"Der Bericht dessen, was der Test abgeschlossen hat, wurde beim Beenden gespeichert: {0} und {1}",
     "the report of what the test finished was saved as the run ended: {0} and {1}"},
    {"Kein Test hatte begonnen: Es wurde kein Bericht nach {0} geschrieben",
     "no test had started: no report was written to {0}"},
    {"Durch {0} beendet, während die Selbstprüfung lief (ihr Bericht: {1})",
     "ended by {0} while the self-check ran (its report: {1})"},
    {"Durch {0} beendet; {1} wurde nicht geschrieben", "ended by {0}; {1} was not written"},
}};

// The signals that end a program, named as a German reader knows them.
constexpr std::array<std::pair<int, std::string_view>, 8> kGermanSignalNames{{
    {SIGHUP, "Terminal geschlossen"},
    {SIGINT, "Unterbrechung"},
    {SIGQUIT, "Abbruch"},
    {SIGTERM, "Beenden"},
    {SIGUSR1, "Benutzersignal 1"},
    {SIGUSR2, "Benutzersignal 2"},
    {SIGALRM, "Wecker"},
    {SIGPIPE, "Leitung unterbrochen"},
}};

}  // namespace

// Returns the raw template as a view into a string literal, which stays valid for the whole run.
// Placeholders such as {0} are still in it.
std::string_view terminalText(Language language, TerminalText id) {
    const auto index = static_cast<std::size_t>(id);
    // Catches TerminalText::count and anything beyond it, which would otherwise read past the
    // table; the caller gets an empty text.
    if (index >= kTerminalTable.size()) return {};
    // Any language other than German falls back to English.
    return language == kGerman ? kTerminalTable[index].first : kTerminalTable[index].second;
}

// Always gives the number, and the name in parentheses when one is known: SIGTERM, 15 on Linux,
// becomes "Signal 15 (Beenden)" in German and "signal 15 (Terminated)" with glibc's English names.
// It builds strings on the heap, so it belongs in ordinary code after the signal was noted, not
// inside a signal handler.
std::string signalText(Language language, int signal) {
    const std::string number = std::to_string(signal);
    if (language == kGerman) {
        // A linear search is enough for so short a list. The entries are keyed by the SIG macros
        // because some numbers, such as that of SIGUSR1, differ between architectures.
        for (const auto& [known, name] : kGermanSignalNames)
            if (known == signal) return "Signal " + number + " (" + std::string(name) + ")";
        // A signal without a German name is given by number alone, for example "Signal 9" for
        // SIGKILL, so that no English word slips into a German line.
        return "Signal " + number;
    }
    // The C library's names are English (the programs run in the C locale).
    const char* name = ::strsignal(signal);
    // The C library may return null for a number it does not know, and a std::string must not be
    // built from null. The name is copied at once because strsignal may reuse its buffer on a
    // later call. The parentheses around the conditional are needed, as + binds tighter than ?:
    // and would otherwise become part of the condition.
    return "signal " + number + (name != nullptr ? " (" + std::string(name) + ")" : std::string());
}

}  // namespace sonnarius::texts
