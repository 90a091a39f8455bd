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
    // The refusals of the --submit-ca file (launcher/app/submission.cpp, platform/pem_certificates.cpp).
    {"--submit-ca {0}:{1}: the certificate that begins here cannot be read ({2})",
     "--submit-ca {0}:{1}: das Zertifikat, das hier beginnt, kann nicht gelesen werden ({2})"},
    {"--submit-ca {0}:{1}: the certificate that begins here has no line \"{2}\"",
     "--submit-ca {0}:{1}: dem Zertifikat, das hier beginnt, fehlt die Zeile „{2}“"},
    {"--submit-ca {0}: holds no PEM certificate (a line \"{1}\")",
     "--submit-ca {0}: enthält kein PEM-Zertifikat (eine Zeile „{1}“)"},
    {"--submit-ca {0}: {1}", "--submit-ca {0}: {1}"},
    // What the start cleans up after a stopped test says on the launcher's terminal (stopped_tests,
    // work_folder, server_period, the drive lock, the JACK client names' locks), before the
    // shorter patterns below that would take its beginning.
    {"removed {0} ([1] MB), the work folder of an earlier test whose launcher ended without removing it",
     "{0} ([1] MB) entfernt, den Arbeitsordner eines früheren Tests, dessen Lasttest endete, ohne ihn zu entfernen"},
    {"removed {0} ([1] MB), the scratch folder of an earlier self-check whose launcher ended without removing it",
     "{0} ([1] MB) entfernt, den Prüfordner einer früheren Selbstprüfung, deren Lasttest endete, ohne ihn zu "
     "entfernen"},
    {"cannot remove {0} ([1] MB), the work folder of an earlier test: {2}",
     "{0} ([1] MB), der Arbeitsordner eines früheren Tests, kann nicht entfernt werden: {2}"},
    {"cannot remove {0} ([1] MB), the scratch folder of an earlier self-check: {2}",
     "{0} ([1] MB), der Prüfordner einer früheren Selbstprüfung, kann nicht entfernt werden: {2}"},
    {"removed {0} ([1] MB), {2}", "{0} ([1] MB) entfernt: {2}"},
    {"cannot remove {0} ([1] MB), {2}: {3}", "{0} ([1] MB) kann nicht entfernt werden ({2}): {3}"},
    {"the work folder of an earlier test whose launcher ended without removing it",
     "der Arbeitsordner eines früheren Tests, dessen Lasttest endete, ohne ihn zu entfernen"},
    {"the scratch folder of an earlier self-check whose launcher ended without removing it",
     "der Prüfordner einer früheren Selbstprüfung, deren Lasttest endete, ohne ihn zu entfernen"},
    {"the work folder of an earlier test", "der Arbeitsordner eines früheren Tests"},
    {"the scratch folder of an earlier self-check", "der Prüfordner einer früheren Selbstprüfung"},
    {"it holds {0}, which this run reads", "er enthält {0}, eine Eingabe dieses Laufs"},
    {"it holds {0}, kept for the user and written only by {1}",
     "er enthält {0}, für den Benutzer aufbewahrt und nur {1} geschrieben"},
    {"it is {0}, which this run reads", "es ist {0}, eine Eingabe dieses Laufs"},
    {"it is {0}, kept for the user and written only by {1}",
     "es ist {0}, für den Benutzer aufbewahrt und nur {1} geschrieben"},
    {"set the JACK server '{0}' back to its period of [1] frames: a test that ended without putting it back had "
     "left it at [2] frames",
     "der JACK-Server „{0}“ wurde auf seine Periode von [1] Frames zurückgesetzt: ein Test, der endete, ohne sie "
     "zurückzusetzen, hatte ihn bei [2] Frames gelassen"},
    {"cannot set the JACK server '{0}' back to its period of [1] frames: it refused (a test that ended without "
     "putting it back had left it at [2] frames)",
     "der JACK-Server „{0}“ kann nicht auf seine Periode von [1] Frames zurückgesetzt werden: er lehnte ab (ein "
     "Test, der endete, ohne sie zurückzusetzen, hatte ihn bei [2] Frames gelassen)"},
    {"kept the JACK server '{0}''s own period of [1] frames in {2}: another load test holds the server now "
     "({3}); a start after that test has ended puts it back",
     "die eigene Periode des JACK-Servers „{0}“ von [1] Frames bleibt in {2} vermerkt: Ein anderer Lasttest belegt "
     "den Server gerade ({3}); ein Start, nachdem dieser Test geendet hat, setzt sie zurück"},
    {"cannot keep the JACK server '{0}''s own period of [1] frames: {2}",
     "die eigene Periode des JACK-Servers „{0}“ von [1] Frames kann nicht vermerkt werden: {2}"},
    {"removed {0}, the drive lock of an earlier test that ended without removing it (process {1})",
     "{0} entfernt, die Laufwerkssperre eines früheren Tests, der endete, ohne sie zu entfernen (Prozess {1})"},
    {"removed {0}, the drive lock of an earlier test that ended without removing it",
     "{0} entfernt, die Laufwerkssperre eines früheren Tests, der endete, ohne sie zu entfernen"},
    {"{0}, the drive lock of an earlier test that ended without removing it",
     "{0} (die Laufwerkssperre eines früheren Tests, der endete, ohne sie zu entfernen)"},
    {"removed the lock of a JACK client name that stopped programs left in {0} (process {1})",
     "die Sperre eines JACK-Clientnamens entfernt, die beendete Programme in {0} hinterließen (Prozess {1})"},
    {"removed the lock of a JACK client name that stopped programs left in {0}",
     "die Sperre eines JACK-Clientnamens entfernt, die beendete Programme in {0} hinterließen"},
    {"removed the locks of [0] JACK client names that stopped programs left in {1} (processes {2})",
     "die Sperren von [0] JACK-Clientnamen entfernt, die beendete Programme in {1} hinterließen (Prozesse {2})"},
    {"removed the locks of [0] JACK client names that stopped programs left in {1}",
     "die Sperren von [0] JACK-Clientnamen entfernt, die beendete Programme in {1} hinterließen"},
    {"{0}, the lock of a JACK client name that stopped programs left in {1}",
     "{0} (die Sperre eines JACK-Clientnamens, die beendete Programme in {1} hinterließen)"},
    {"larger than [0] bytes", "größer als [0] Bytes"},
    {"cannot replace {0}: cannot read the link {1} ({2})",
     "{0} kann nicht ersetzt werden: die Verknüpfung {1} kann nicht gelesen werden ({2})"},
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
    {"{0} ([1] frames asked)", "{0} ([1] Frames angefordert)"},
    {"configuration failed: {0}", "Konfiguration fehlgeschlagen: {0}"},
    // An answer of the host the executor cannot take, by its file and line (host_text, host_launch).
    {"{0}:[1]: malformed {2} \"{3}\"", "{0}:[1]: fehlerhafte Angabe {2}: „{3}“"},
    {"{0}:[1]: {2} holds no number: \"{3}\"", "{0}:[1]: {2} enthält keine Zahl: „{3}“"},
    {"{0} holds a NUL byte on line [1] (\"{2}\"): a text document has none",
     "{0} enthält in Zeile [1] ein Nullbyte („{2}“): ein Textdokument enthält keines"},
    {"{0} begins with a {1} byte-order mark: documents are read as UTF-8",
     "{0} beginnt mit der Bytereihenfolge-Markierung von {1}: Dokumente werden als UTF-8 gelesen"},
    {"{0} begins with zero bytes between its characters, as {1} text does: documents are read as UTF-8",
     "{0} hat Nullbytes zwischen seinen Zeichen wie ein Text in {1}: Dokumente werden als UTF-8 gelesen"},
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
    {"cannot write into {0}: {1}", "in {0} kann nicht geschrieben werden: {1}"},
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
    // What the launcher's terminal says in another layer's words: an output that failed
    // (platform/output_failures, atomic_file), what a file is (file_kind) and the files the run
    // reads or the programs keep for the user (run_files, kept_files).
    {"not written: {0}: {1}", "nicht geschrieben: {0}: {1}"},
    {"report {0}", "Bericht {0}"},
    {"settings {0}", "Einstellungen {0}"},
    {"screenshot {0}", "Bildschirmfoto {0}"},
    {"device list {0}", "Geräteliste {0}"},
    {"self-check report {0}", "Bericht der Selbstprüfung {0}"},
    {"the report's JSON file", "die JSON-Datei des Berichts"},
    {"not a folder", "kein Ordner"},
    {"cannot replace {0}: {1}", "{0} kann nicht ersetzt werden: {1}"},
    {"it is {0}, not a regular file", "es ist {0}, keine gewöhnliche Datei"},
    {"it is {0}, not a folder", "es ist {0}, kein Ordner"},
    {"it names a folder (it ends in /), not a file", "der Name nennt einen Ordner (er endet auf /), keine Datei"},
    {"its name is [0] bytes long, longer than the [1] a file name may have there",
     "sein Name ist [0] Bytes lang, länger als die [1], die ein Dateiname dort haben darf"},
    {"the folder {0} does not exist", "den Ordner {0} gibt es nicht"},
    {"the folder does not exist", "den Ordner gibt es nicht"},
    {"{0} is {1}, not a folder", "{0} ist {1}, kein Ordner"},
    {"cannot create the folder {0}: {1}", "der Ordner {0} kann nicht angelegt werden: {1}"},
    {"too many links", "zu viele Verknüpfungen"},
    {"a regular file", "eine gewöhnliche Datei"},
    {"a folder", "ein Ordner"},
    {"a FIFO", "eine FIFO"},
    {"a character device", "ein zeichenorientiertes Gerät"},
    {"a block device", "ein blockorientiertes Gerät"},
    {"a socket", "ein Socket"},
    {"a link", "eine Verknüpfung"},
    {"a special file", "eine besondere Datei"},
    // Who keeps a kept file, before the files: "the launcher's settings save" is no file. A keeper
    // is only ever named as the one a file is "written only by" ("nur {0} geschrieben"): in German
    // with its preposition, in the case that takes.
    {"the player's and the launcher's saves", "vom Speichern des Players und des Lasttests"},
    {"the launcher's settings save", "vom Speichern der Einstellungen des Lasttests"},
    {"the player's temperament save", "vom Speichern der Temperierungen des Players"},
    {"the player's startup cache", "vom Start-Zwischenspeicher des Players"},
    {"the player's setter", "von der Setzeranlage des Players"},
    {"the player's preference save", "vom Speichern der Einstellungen des Players"},
    {"the player's voicing profile save", "vom Speichern der Intonationsprofile des Players"},
    {"the organ's design tool", "vom Entwurfswerkzeug der Orgel"},
    {"the player's profile saves", "vom Speichern der Profile des Players"},
    {"the launcher's settings {0}", "die Einstellungen des Lasttests {0}"},
    {"the launcher's folder {0}", "der Ordner des Lasttests {0}"},
    {"the authorities of --submit-ca {0}", "die Zertifizierungsstellen von --submit-ca {0}"},
    {"the settings folder {0}", "der Einstellungsordner {0}"},
    {"the custom temperaments' folder {0}", "der Ordner der eigenen Temperierungen {0}"},
    {"the custom temperament {0}", "die eigene Temperierung {0}"},
    {"the startup cache secret {0}", "der Schlüssel des Start-Zwischenspeichers {0}"},
    {"the setter's last-profile file {0}", "die Datei mit dem letzten Profil der Setzeranlage {0}"},
    {"the organ's preferences {0}", "die Orgel-Einstellungen {0}"},
    {"the voicing profile {0}", "das Intonationsprofil {0}"},
    {"the setter file {0}", "die Setzerdatei {0}"},
    {"the profile {0}", "das Profil {0}"},
    {"the cache folder {0}", "der Zwischenspeicher-Ordner {0}"},
    {"the startup cache {0}", "der Start-Zwischenspeicher {0}"},
    {"removed what a stopped run left while writing {0}: {1} ({2})",
     "entfernt, was ein abgebrochener Lauf beim Schreiben von {0} hinterließ: {1} ({2})"},
    {"removed what a stopped run left in {0}: {1} ({2})", "entfernt, was ein abgebrochener Lauf in {0} hinterließ: {1} ({2})"},
    {"[0] bytes", "[0] Bytes"},
    {"[0] MB", "[0] MB"},
    {"the report saved when the launcher was stopped is complete now: {0}",
     "der Bericht, der beim Beenden des Lasttests gespeichert wurde, ist jetzt vollständig: {0}"},
    // What the other lower layers say on the launcher's terminal of their own, after the
    // procedure's more special texts above: the settings file's warnings (launcher_settings), the
    // output layer's notes and failures (atomic_file, run_files, standard_output), the library
    // waits and an ending at once (library_wait, ending_at_once) and the report kept ready for it
    // (ready_report). The launcher's settings file as it was read (a value not taken, a file not
    // read) and saved.
    {"{0}: cannot be read ({1}); the defaults are used, and the file is left as it is: what this run chooses is not "
     "saved",
     "{0}: kann nicht gelesen werden ({1}); die Voreinstellungen gelten, und die Datei bleibt, wie sie ist: Was dieser "
     "Lauf wählt, wird nicht gespeichert"},
    {"{0}: cannot be read ({1}), so it is not overwritten", "{0}: kann nicht gelesen werden ({1}) und wird daher nicht "
                                                             "überschrieben"},
    {"{0}: line {1}: {2} \"{3}\" is not a whole number; {4} is used",
     "{0}: Zeile {1}: {2} „{3}“ ist keine ganze Zahl; {4} wird verwendet"},
    {"{0}: line {1}: {2} holds bytes that are not UTF-8; each reads as U+FFFD",
     "{0}: Zeile {1}: {2} enthält Bytes, die kein UTF-8 sind; jedes wird als U+FFFD gelesen"},
    {"{0}: line {1}: SubmitUrl {2}; nothing will be submitted there",
     "{0}: Zeile {1}: SubmitUrl {2}; dorthin wird nichts eingereicht"},
    {"{0}: line {1}: LatencyMs {2} lies outside {3} to {4}; {5} is used",
     "{0}: Zeile {1}: LatencyMs {2} liegt außerhalb von {3} bis {4}; {5} wird verwendet"},
    {"{0}: line {1}: AsioBuffer {2} is not a period a JACK server runs at (a power of two from {3} to {4}); {5} is "
     "used",
     "{0}: Zeile {1}: AsioBuffer {2} ist keine Periode, mit der ein JACK-Server läuft (eine Zweierpotenz von {3} "
     "bis {4}); {5} wird verwendet"},
    {"{0}: line {1}: {2} (ignored)", "{0}: Zeile {1}: {2} (übergangen)"},
    {"a section header without ']'", "eine Abschnittsüberschrift ohne „]“"},
    {"not a key=value line", "keine Zeile der Form Schlüssel=Wert"},
    {"not a regular file", "keine gewöhnliche Datei"},
    {"no settings file", "keine Einstellungsdatei"},
    {"cannot save {0}: {1}", "{0} kann nicht gespeichert werden: {1}"},
    // A document in another encoding, or with a NUL byte (common/document_text).
    {"begins with a {0} byte-order mark: documents are read as UTF-8",
     "beginnt mit einer {0}-Bytereihenfolgemarke: Dokumente werden als UTF-8 gelesen"},
    {"begins with zero bytes between its characters, as {0} text does: documents are read as UTF-8",
     "hat Nullbytes zwischen seinen Zeichen wie {0}-Text: Dokumente werden als UTF-8 gelesen"},
    {"holds a NUL byte on line {0} (\"{1}\"): a text document has none",
     "enthält ein NUL-Byte in Zeile {0} („{1}“): ein Textdokument hat keines"},
    // What a submission address is not (the settings' SubmitUrl).
    {"'{0}' is not an address ({1})", "„{0}“ ist keine Adresse (libcurl: „{1}“)"},
    {"'{0}' is not an https address", "„{0}“ ist keine https-Adresse"},
    {"'{0}' carries a user name or password", "„{0}“ enthält einen Benutzernamen oder ein Kennwort"},
    {"'{0}' names no host", "„{0}“ nennt keinen Rechner"},
    {"'{0}': plain http is only allowed to this computer (localhost, 127.0.0.1, ::1); use https",
     "„{0}“: einfaches http ist nur zu diesem Rechner erlaubt (localhost, 127.0.0.1, ::1); bitte https verwenden"},
    {"the HTTP client cannot parse addresses", "der HTTP-Client kann keine Adressen lesen"},
    // A settings file the launcher would write over (launcher_entry).
    {"the settings file {0} is {1}: the launcher never writes over a file it reads",
     "die Einstellungsdatei {0} ist {1}: der Lasttest schreibt nie über eine Datei, die er liest"},
    {"the settings file {0} is {1}, kept for the user and written only by {2}",
     "die Einstellungsdatei {0} ist {1}, für den Benutzer aufbewahrt und nur {2} geschrieben"},
    {"--settings {0} is {1}: the launcher never writes over a file it reads",
     "--settings {0} ist {1}: der Lasttest schreibt nie über eine Datei, die er liest"},
    {"--settings {0} is {1}, kept for the user and written only by {2}",
     "--settings {0} ist {1}, für den Benutzer aufbewahrt und nur {2} geschrieben"},
    // The output layer.
    {"waiting for the program that reads {0}: it took nothing for [1] s; a signal to end this program (Ctrl+C) ends "
     "the wait",
     "warte auf das Programm, das {0} liest: es hat [1] s lang nichts entgegengenommen; ein Signal zum Beenden "
     "dieses Programms (Strg+C) beendet das Warten"},
    {"kept the whole recording a stopped run left {0}: {1}, now {2} ({3})",
     "die ganze Aufnahme, die ein abgebrochener Lauf {0} hinterließ, behalten: {1}, jetzt {2} ({3})"},
    {"kept the whole recording a stopped run left {0} where it lies: {1} ({2}; {3})",
     "die ganze Aufnahme, die ein abgebrochener Lauf {0} hinterließ, bleibt, wo sie liegt: {1} ({2}; {3})"},
    {"while writing {0}", "beim Schreiben von {0}"},
    {"cannot read {0}, the note of a save a stopped run left; it is removed",
     "{0}, die Notiz eines Speicherns, das ein abgebrochener Lauf hinterließ, kann nicht gelesen werden; sie wird "
     "entfernt"},
    {"{0} (a link to {1})", "{0} (eine Verknüpfung zu {1})"},
    {"cannot flush folder of {0}: {1}", "der Ordner von {0} kann nicht auf das Laufwerk geschrieben werden: {1}"},
    {"cannot flush {0}: {1}", "{0} kann nicht auf das Laufwerk geschrieben werden: {1}"},
    {"cannot create a temporary file beside {0}: {1}", "neben {0} kann keine temporäre Datei angelegt werden: {1}"},
    {"cannot create a folder beside {0}: {1}", "neben {0} kann kein Ordner angelegt werden: {1}"},
    {"cannot set the mode of {0}: {1}", "die Zugriffsrechte von {0} können nicht gesetzt werden: {1}"},
    {"cannot set aside {0}: {1}", "{0} kann nicht beiseitegelegt werden: {1}"},
    {"cannot give a name of its own to {0}: {1}", "{0} kann keinen eigenen Namen bekommen: {1}"},
    {"cannot keep {0}: {1}", "{0} kann nicht behalten werden: {1}"},
    {"cannot create {0}: {1}", "{0} kann nicht angelegt werden: {1}"},
    {"cannot open the lock {0}: {1}", "die Sperrdatei {0} kann nicht geöffnet werden: {1}"},
    {"cannot lock {0}: {1}", "{0} kann nicht gesperrt werden: {1}"},
    {"cannot read {0}: {1}", "{0} kann nicht gelesen werden: {1}"},
    {"the result could not be written to standard output ({0})",
     "das Ergebnis konnte nicht auf die Standardausgabe geschrieben werden ({0})"},
    {"the result could not be written to standard output", "das Ergebnis konnte nicht auf die Standardausgabe "
                                                           "geschrieben werden"},
    {"it is closed", "sie ist geschlossen"},
    {"no program reads this FIFO", "kein Programm liest diese FIFO"},
    {"its reader took nothing once the program was asked to end; [0] bytes were not written",
     "ihr Leser nahm nichts mehr entgegen, nachdem das Programm beendet werden sollte; [0] Bytes wurden nicht "
     "geschrieben"},
    {"the file {0}", "die Datei {0}"},
    // What the engine executor says beside the result (RunConfig::notice).
    {"a second test on this drive is not kept off: {0}", "ein zweiter Test auf diesem Laufwerk wird nicht "
                                                          "ferngehalten: {0}"},
    {"the JACK server's period is not recorded: {0}", "die Periode des JACK-Servers wird nicht festgehalten: {0}"},
    {"the work folder {0} could not be removed: {1}", "der Arbeitsordner {0} konnte nicht entfernt werden: {1}"},
    // The self-check of the embedded player.
    {"this build lacks its embedded player, test piece or data pack",
     "diesem Programm fehlen die eingebettete Engine, das Teststück oder das Datenpaket"},
    {"the embedded data pack: {0}", "das eingebettete Datenpaket: {0}"},
    {"the embedded player and piece could not be written out: {0}",
     "die eingebettete Engine und das Teststück konnten nicht ausgeschrieben werden: {0}"},
    // The toolkit's start.
    {"no display: DISPLAY and WAYLAND_DISPLAY are not set",
     "kein Bildschirm: DISPLAY und WAYLAND_DISPLAY sind nicht gesetzt"},
    {"the display {0} cannot be opened", "der Bildschirm {0} kann nicht geöffnet werden"},
    {"the toolkit refused to start", "die Bedienoberfläche ließ sich nicht starten"},
    // A library call that waits long (library_wait), each thing it waits for as the wait names it.
    {"waiting for {0} … (asked to end by signal {1}: a second signal ends the process at once)",
     "Warte auf {0} … (durch Signal {1} zum Beenden aufgefordert: ein zweites Signal beendet das Programm sofort)"},
    {"waiting for {0} …", "Warte auf {0} …"},
    {"it had been waiting [0] s for {1}", "Es hatte [0] s auf {1} gewartet"},
    {"the JACK server '{0}' to answer", "die Antwort des JACK-Servers „{0}“"},
    {"the JACK server {0} to answer", "die Antwort des JACK-Servers {0}"},
    {"the ALSA device '{0}' to open", "das Öffnen des ALSA-Geräts „{0}“"},
    {"the ALSA device {0} to open", "das Öffnen des ALSA-Geräts {0}"},
    {"the ALSA library to list its playback devices", "die Liste der Wiedergabegeräte der ALSA-Bibliothek"},
    {"the ALSA sequencer to open", "das Öffnen des ALSA-Sequenzers"},
    {"the display '{0}' to answer", "die Antwort des Bildschirms „{0}“"},
    {"the display {0} to answer", "die Antwort des Bildschirms {0}"},
    {"the results server '{0}' to answer", "die Antwort des Ergebnisservers „{0}“"},
    {"the results server {0} to answer", "die Antwort des Ergebnisservers {0}"},
    {"the drive holding '{0}' to answer", "die Antwort des Laufwerks mit „{0}“"},
    {"the drive holding {0} to answer", "die Antwort des Laufwerks mit {0}"},
    {"the window manager to show the window '{0}'", "die Anzeige des Fensters „{0}“ durch den Fenstermanager"},
    {"the window manager to show the window {0}", "die Anzeige des Fensters {0} durch den Fenstermanager"},
    // A screenshot of --auto-shots that could not be taken.
    {"the window '{0}' was not shown on the screen within [1] s",
     "das Fenster „{0}“ war nach [1] s nicht auf dem Bildschirm zu sehen"},
    {"the window {0} was not shown on the screen within [1] s", "das Fenster {0} war nach [1] s nicht auf dem Bildschirm zu sehen"},
    {"the window '{0}' is not shown", "das Fenster „{0}“ ist nicht angezeigt"},
    {"the window {0} is not shown", "das Fenster {0} ist nicht angezeigt"},
    {"the window '{0}' has no area to capture", "das Fenster „{0}“ hat keine Fläche für ein Bildschirmfoto"},
    {"the window {0} has no area to capture", "das Fenster {0} hat keine Fläche für ein Bildschirmfoto"},
    {"the window '{0}' lies off the screen", "das Fenster „{0}“ liegt außerhalb des Bildschirms"},
    {"the window {0} lies off the screen", "das Fenster {0} liegt außerhalb des Bildschirms"},
    {"the program is ending: the window '{0}' was not captured",
     "das Programm endet: vom Fenster „{0}“ wurde kein Bildschirmfoto gemacht"},
    {"the program is ending: the window {0} was not captured",
     "das Programm endet: vom Fenster {0} wurde kein Bildschirmfoto gemacht"},
    // An ending at once (a second termination signal) and the report it still writes.
    {"signal {0} again: the process ends at once", "Signal {0} erneut: das Programm endet sofort"},
    {"{0} could not be written within [1] s: the process ends without it",
     "{0} konnte nicht innerhalb von [1] s geschrieben werden: das Programm endet dennoch"},
    {"the report of what the test had finished was saved as the process ended: {0} and {1}",
     "der Bericht dessen, was der Test abgeschlossen hatte, wurde beim sofortigen Ende gespeichert: {0} und {1}"},
    {"no test had started: no report was written to {0}", "kein Test hatte begonnen: es wurde kein Bericht nach {0} "
                                                           "geschrieben"},
    {"ended at once by a second termination signal", "durch ein zweites Beenden-Signal sofort beendet"},
    {"the report {0}", "der Bericht {0}"},
    {"the self-check report of what was checked was saved as the process ended: {0}",
     "der Bericht der Selbstprüfung mit dem bis dahin Geprüften wurde beim sofortigen Ende gespeichert: {0}"},
    {"the self-check report {0}", "der Bericht der Selbstprüfung {0}"},
    // The C library's names of the signals that end a process, as "ended by signal 9 (Killed)"
    // gives them.
    {"Hangup", "Terminal geschlossen"},
    {"Interrupt", "Unterbrechung"},
    {"Quit", "Abbruch"},
    {"Terminated", "Beenden"},
    {"Killed", "Zwangsbeendigung"},
    {"Aborted", "Programmabbruch"},
    {"Segmentation fault", "Speicherzugriffsfehler"},
    {"Bus error", "Busfehler"},
    {"Illegal instruction", "Ungültiger Befehl"},
    {"Floating point exception", "Gleitkommafehler"},
    {"Alarm clock", "Wecker"},
    {"User defined signal 1", "Benutzersignal 1"},
    {"User defined signal 2", "Benutzersignal 2"},
    {"CPU time limit exceeded", "Rechenzeitgrenze überschritten"},
    {"File size limit exceeded", "Dateigrößengrenze überschritten"},
    // The system's words for an error the player's table does not have (platform::systemErrorText).
    {"Directory not empty", "Der Ordner ist nicht leer"},
    {"No locks available", "Keine Sperren verfügbar"},
    {"Invalid cross-device link", "Ungültige Verknüpfung zwischen Dateisystemen"},
    {"Operation not supported", "Der Vorgang wird nicht unterstützt"},
    {"Stale file handle", "Veralteter Dateiverweis"},
    {"Connection timed out", "Die Verbindung hat das Zeitlimit überschritten"},
    {"Connection refused", "Die Verbindung wurde abgelehnt"},
});

bool hasLetter(std::string_view text) {
    for (const char c : text)
        if (std::isalpha(static_cast<unsigned char>(c))) return true;
    return false;
}

// Whether `part` holds a sentence: two words of letters side by side ("no program reads"), where a
// name (a path, a file, a counter) has other signs in each of its words ("/home/My Folder/x").
bool sentenceOfWords(std::string_view part) {
    const auto letters = [](std::string_view word) {
        return word.size() >= 2 && std::all_of(word.begin(), word.end(), [](char c) {
                   return std::isalpha(static_cast<unsigned char>(c)) != 0 || static_cast<unsigned char>(c) >= 0x80;
               });
    };
    std::string_view previous;
    for (std::size_t at = 0; at <= part.size();) {
        const std::size_t end = std::min(part.find(' ', at), part.size());
        const std::string_view word = part.substr(at, end - at);
        if (letters(previous) && letters(word)) return true;
        previous = word;
        at = end + 1;
    }
    return false;
}

// What a part neither table knows becomes: by default itself (a name, a path).
using UnknownPart = std::string (*)(std::string_view part);
std::string asItIs(std::string_view part) { return std::string(part); }

std::string localizeText(std::string_view reason, int depth, NumberStyle style, UnknownPart unknown = asItIs);

// One part of a reason: the first pattern it matches, in the language of `style` (German: the
// pattern's German; English: its English), its quantities written in that language's way and its
// other arguments said in turn (what no table knows inside them as `unknown` says it); else, in
// German, the player's words for it as the player's windows show them; nothing when neither knows
// it.
std::optional<std::string> sayPart(std::string_view part, int depth, NumberStyle style, UnknownPart unknown) {
    const bool german = style == NumberStyle::german;
    for (const ReasonPattern& p : kReasonPatterns) {
        PatternArguments args;
        const TextPattern english(p.english);
        if (!english.match(part, args)) continue;
        const TextPattern said(german ? p.german : p.english);
        std::vector<std::string> filled;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string_view arg = args[i];
            // A text found in a file is shown as it was found, never said in other words.
            if (english.number(i)) filled.push_back(shownNumerals(arg, style));
            else if (english.quotes(i) != TextPattern::Quotes::none) filled.push_back(requotedArgument(arg, english, said, i));
            else filled.push_back(hasLetter(arg) && depth < 4 ? localizeText(arg, depth + 1, style, unknown) : std::string(arg));
        }
        return formatText(german ? p.german : p.english, filled);
    }
    if (german && base::hasWindowWords(part)) return base::windowWords(part);
    // A counter of the host with its value ("main_misses=40291"): its name is the host's own, its
    // value a number written as the other numbers of the text ("40.291" beside "13.075 Stimmen").
    const std::size_t equals = part.find('=');
    if (equals != std::string_view::npos && equals > 0) {
        const std::string_view name = part.substr(0, equals), value = part.substr(equals + 1);
        const bool counter = std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        });
        if (counter && !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::string(name) + "=" + shownNumeral(value, style);
    }
    return std::nullopt;
}

// The parts of a reason are joined by "; " outside parentheses; the player's reason inside "(...)"
// has parts of its own. A text one of the tables reads whole is said whole: the player's messages
// hold "; " of their own.
std::string localizeText(std::string_view reason, int depth, NumberStyle style, UnknownPart unknown) {
    if (auto whole = sayPart(reason, depth, style, unknown)) return *whole;
    std::string out;
    int nesting = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < reason.size(); ++i) {
        if (reason[i] == '(') ++nesting;
        if (reason[i] == ')' && nesting > 0) --nesting;
        if (nesting == 0 && reason.compare(i, 2, "; ") == 0) {
            const std::string_view part = reason.substr(start, i - start);
            out += sayPart(part, depth, style, unknown).value_or(unknown(part));
            out += "; ";
            start = i + 2;
            ++i;
        }
    }
    const std::string_view last = reason.substr(start);
    out += sayPart(last, depth, style, unknown).value_or(unknown(last));
    return out;
}

}  // namespace

std::span<const ReasonPattern> reasonPatterns() { return kReasonPatterns; }

std::string localizeReason(std::string_view reason, Language language) {
    if (reason.empty()) return std::string(reason);
    return localizeText(reason, 0, numberStyle(language));
}

std::string localizeLine(std::string_view line, Language language) {
    if (line.empty()) return std::string(line);
    if (language != kGerman) return localizeText(line, 0, NumberStyle::english);
    // A sentence neither table knows is said as the player's windows say one: in German words
    // around the message, quoted, so that the line keeps what failed and where. A word alone is a
    // name.
    return localizeText(line, 0, NumberStyle::german, [](std::string_view part) {
        return sentenceOfWords(part) ? base::windowWords(part) : std::string(part);
    });
}

}  // namespace sonnarius::texts
