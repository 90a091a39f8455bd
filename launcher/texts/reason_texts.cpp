#include "launcher/texts/reason_texts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

#include "launcher/texts/text_format.h"
#include "player/base/window_words.h"

namespace sonnarius::texts {

namespace {

// The English texts exactly as their writers compose them (launcher/procedure: run_failure,
// engine_executor, host_launch, hold_stage, polyphony_search, procedure, disk_space, disk_tests, work_folder;
// launcher/pack: data_pack, test_container; the player's run judging), most specific first where two could match.
// The player's own messages, which the host writes, are read by the player's table after these.
constexpr auto kReasonPatterns = std::to_array<ReasonPattern>({
    // What a failed run did, with the voices it reached and the player's own reason.
    {"audio dropouts at [0] voices ({1})", "Audio-Aussetzer bei [0] Stimmen ({1})"},
    {"stream misses at [0] voices ({1})", "fehlende Streaming-Daten bei [0] Stimmen ({1})"},
    {"overload at [0] voices ({1})", "Überlast bei [0] Stimmen ({1})"},
    {"failed at [0] voices ({1})", "fehlgeschlagen bei [0] Stimmen ({1})"},
    {"failed at [0] voices", "fehlgeschlagen bei [0] Stimmen"},
    {"no run passed", "kein Lauf bestanden"},
    // The engine executor.
    {"engine did not answer within [0] s", "die Engine hat nicht innerhalb von [0] s geantwortet"},
    {"engine stopped during the run ({0}): {1}", "die Engine hat sich während des Laufs beendet ({0}): {1}"},
    {"engine stopped during the run ({0})", "die Engine hat sich während des Laufs beendet ({0})"},
    {"engine stopped while loading ({0}): {1}", "die Engine hat sich beim Laden beendet ({0}): {1}"},
    {"engine stopped while loading ({0})", "die Engine hat sich beim Laden beendet ({0})"},
    {"exit code {0}, ended by signal {1}", "Exit-Code {0}, durch Signal {1} beendet"},
    {"exit code {0}", "Exit-Code {0}"},
    {"engine did not get ready", "die Engine wurde nicht bereit"},
    {"engine not running", "die Engine läuft nicht"},
    {"cannot start the engine ({0})", "die Engine kann nicht gestartet werden ({0})"},
    {"audio configuration failed: {0}", "Audio-Konfiguration fehlgeschlagen: {0}"},
    {"engine: {0}", "Engine: {0}"},
    {"{0} ({1} frames asked)", "{0} ({1} Frames angefordert)"},
    {"configuration failed: {0}", "Konfiguration fehlgeschlagen: {0}"},
    // The test data.
    {"cannot create the test file {0}: {1}", "die Testdatei {0} kann nicht angelegt werden: {1}"},
    {"cannot write the test file {0}: {1}", "die Testdatei {0} kann nicht geschrieben werden: {1}"},
    {"system error {0} ({1})", "Systemfehler {0} ({1})"},
    // The recommendation.
    {"no test measured a figure to recommend from", "kein Test hat einen Wert für eine Empfehlung gemessen"},
    // The held-keys test.
    {"no polyphony test measured a value to start from", "kein Polyphonietest hat einen Ausgangswert gemessen"},
    {"hold test: not available with a real container", "Haltetest: mit einem echten Container nicht verfügbar"},
    // The player's run judging.
    {"no key sounded ([0] key presses)", "keine Taste erklang ([0] Tastenanschläge)"},
    {"no callbacks recorded", "keine Audio-Callbacks aufgezeichnet"},
    {"drain timeout (tails did not finish)", "Ausklingzeit überschritten (Nachklänge endeten nicht)"},
    {"ended by a quit request", "durch eine Beenden-Anforderung beendet"},
    {"the audio server stopped", "der Audioserver wurde beendet"},
    // The launcher's own finding that the server went away.
    {"the audio server stopped while the engine loaded", "der Audioserver wurde beendet, während die Engine lud"},
    {"the audio server stopped during the run", "der Audioserver wurde während des Laufs beendet"},
    {"ended by an error: {0}", "durch einen Fehler beendet: {0}"},
    {"ended by signal {0} ({1})", "durch Signal {0} beendet ({1})"},
    // Why a test could not start: the executor, the data pack, the work folder and the drive.
    {"this build carries no player to test with", "dieses Programm enthält keine Engine zum Testen"},
    {"cannot start the engine: {0}", "die Engine kann nicht gestartet werden: {0}"},
    {"cannot make the folder {0}: {1}", "der Ordner {0} kann nicht angelegt werden: {1}"},
    {"cannot remove {0}: {1}", "{0} kann nicht entfernt werden: {1}"},
    {"cannot write {0}: {1}", "{0} kann nicht geschrieben werden: {1}"},
    {"no test data", "keine Testdaten"},
    {"resource missing", "eingebettete Daten fehlen"},
    {"cancelled", "abgebrochen"},
    {"not a load test data pack", "kein Datenpaket des Lasttests"},
    {"unknown data pack version", "unbekannte Version des Datenpakets"},
    {"truncated data pack", "abgeschnittenes Datenpaket"},
    {"inconsistent quality values in data pack", "widersprüchliche Qualitätswerte im Datenpaket"},
    {"inconsistent release lengths in data pack", "widersprüchliche Ausklanglängen im Datenpaket"},
    {"inconsistent release decay in data pack", "widersprüchliches Ausklingen im Datenpaket"},
    {"the test folder {0} holds a control character", "der Testordner {0} enthält ein Steuerzeichen"},
    {"the file system of {0} does not allow direct I/O", "das Dateisystem von {0} erlaubt kein direktes Lesen"},
    {"the test file {0} lies on a memory file system (tmpfs), not on a drive",
     "die Testdatei {0} liegt in einem Speicher-Dateisystem (tmpfs), nicht auf einem Laufwerk"},
    {"not enough free space on {0} for {1}: [2] GiB free, [3] GiB needed ([4] GiB and a reserve of [5] GiB)",
     "zu wenig freier Platz auf {0} für {1}: [2] GiB frei, [3] GiB nötig ([4] GiB und eine Reserve von [5] GiB)"},
    // What a write that needs room is (disk_space), and one that stopped at the reserve while it
    // wrote (test_container, disk_tests).
    {"the test file {0} was not finished: {1}; what was written is removed",
     "die Testdatei {0} wurde nicht fertig geschrieben: {1}; das Geschriebene wurde entfernt"},
    {"the rest of the test data", "den Rest der Testdaten"},
    {"the test data", "die Testdaten"},
    {"the rest of the test file", "den Rest der Testdatei"},
    {"the test file", "die Testdatei"},
    {"the player", "die Engine"},
    {"cannot create a work folder in {0}: {1}", "in {0} kann kein Arbeitsordner angelegt werden: {1}"},
    {"cannot lock the work folder {0}: {1}", "der Arbeitsordner {0} kann nicht gesperrt werden: {1}"},
    {"the test thread cannot be started: {0}", "der Test kann nicht gestartet werden: {0}"},
    // An error of the procedure's own ended the test (procedure).
    {"the test stopped: {0}", "der Test wurde vorzeitig beendet: {0}"},
    {"the read test of {0} could not start its threads: {1}",
     "der Lesetest von {0} konnte seine Threads nicht starten: {1}"},
    {"the submission thread cannot be started: {0}", "das Einreichen kann nicht gestartet werden: {0}"},
});

bool hasLetter(std::string_view text) {
    for (const char c : text)
        if (std::isalpha(static_cast<unsigned char>(c))) return true;
    return false;
}

std::string localizeText(std::string_view reason, int depth);

// One part of a reason: the first pattern it matches, in German, its arguments translated in turn;
// else the player's words for it, as the player's windows show them; nothing when neither knows it.
std::optional<std::string> sayPart(std::string_view part, int depth) {
    for (const ReasonPattern& p : kReasonPatterns) {
        PatternArguments args;
        const TextPattern english(p.english);
        if (!english.match(part, args)) continue;
        std::vector<std::string> filled;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string_view arg = args[i];
            if (english.number(i)) filled.push_back(shownNumerals(arg, NumberStyle::german));
            else filled.push_back(hasLetter(arg) && depth < 4 ? localizeText(arg, depth + 1) : std::string(arg));
        }
        return formatText(p.german, filled);
    }
    if (base::hasWindowWords(part)) return base::windowWords(part);
    // A counter of the host with its value ("main_misses=40291"): its name is the host's own, its
    // value a number written as the other numbers of the text ("40.291" beside "13.075 Stimmen").
    const std::size_t equals = part.find('=');
    if (equals != std::string_view::npos && equals > 0) {
        const std::string_view name = part.substr(0, equals), value = part.substr(equals + 1);
        const bool counter = std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        });
        if (counter && !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::string(name) + "=" + shownNumeral(value, NumberStyle::german);
    }
    return std::nullopt;
}

// The parts of a reason are joined by "; " outside parentheses; the player's reason inside "(...)"
// has parts of its own. A text one of the tables reads whole is said whole: the player's messages
// hold "; " of their own.
std::string localizeText(std::string_view reason, int depth) {
    if (auto whole = sayPart(reason, depth)) return *whole;
    std::string out;
    int nesting = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < reason.size(); ++i) {
        if (reason[i] == '(') ++nesting;
        if (reason[i] == ')' && nesting > 0) --nesting;
        if (nesting == 0 && reason.compare(i, 2, "; ") == 0) {
            const std::string_view part = reason.substr(start, i - start);
            out += sayPart(part, depth).value_or(std::string(part));
            out += "; ";
            start = i + 2;
            ++i;
        }
    }
    const std::string_view last = reason.substr(start);
    out += sayPart(last, depth).value_or(std::string(last));
    return out;
}

}  // namespace

std::span<const ReasonPattern> reasonPatterns() { return kReasonPatterns; }

std::string localizeReason(std::string_view reason, Language language) {
    if (language != kGerman || reason.empty()) return std::string(reason);
    return localizeText(reason, 0);
}

}  // namespace sonnarius::texts
