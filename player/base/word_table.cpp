/*
 * Translates message texts between English and German with one table of pattern pairs. A text is
 * tried against the pairs in table order, the English side of a pair before its German side, and
 * the first side that fits decides the wording. Since messages stand inside messages, sayWithTable
 * hands the nested ones to functions its caller passes in, which may come round to sayWithTable
 * again. The order of the table therefore carries meaning: a wide pattern set above a narrower one
 * takes its texts. The patterns are cut once, at the first use, and shared from then on.
 */
#include "player/base/word_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "common/shown_number.h"
#include "common/text_pattern.h"

namespace sonnarius::base {

namespace {

// Each English text exactly as its writer composes it; each German one as the window shows it.
// The writers: the status lines of the audio worker (program/organ_loading, organ_play,
// player_run, series_hosting), the start's boxes (program/start_steps), the output and its probe
// (audio/, program/output_probe), the MIDI input (audio/midi_*), the startup cache (loading/
// startup_cache*), the settings folder and the files (platform/, base/file_contents), the organ's
// and the logic's documents (organ/, logic/, common/json_*), the samples (loading/rank_loading),
// the registration aids (registration/) and the load-test host (measure/).
// A quantity (a count, a size, a duration, a rate in Hz, a period in frames) is "[d]", which the
// German side writes as German does ("34,6 s", "15.718 Stimmen", "48.000 Hz"), as the launcher's
// texts write them too; a value as a command or an option takes it ("jackd -r 48000", "-p 256",
// "asioframes=512") stays "{d}", written as it is typed.
constexpr auto kTable = std::to_array<WordPair>({
    // The status line's forms.
    {"ERROR: <0>", "FEHLER: <0>"},
    {"STARTUP FAILED: <0>", "START FEHLGESCHLAGEN: <0>"},
    {"WARNING: <0>", "WARNUNG: <0>"},

    // What the registration aids, the voicing and the organ preferences report at the start and on a
    // save (settings/preference_store, settings/user_voicing, registration/*_startup): read before the
    // JSON offset below, whose number would take in a stored profile's place.
    {"<0> (stored as \"{1}\" in {2}; kept as {3})", "<0> (gespeichert als „{1}“ in {2}; aufbewahrt als {3})"},
    {"<0> (stored as \"{1}\" in {2}; left in place: <3>)", "<0> (gespeichert als „{1}“ in {2}; bleibt, wo es ist: <3>)"},
    {"<0> (stored as \"{1}\" in {2})", "<0> (gespeichert als „{1}“ in {2})"},
    {"stored crescendo profile ignored: <0>", "gespeichertes Crescendo-Profil nicht verwendet: <0>"},
    {"stored historical combinations profile ignored: <0>", "gespeichertes Kombinationsprofil nicht verwendet: <0>"},
    {"stored setter profile ignored: <0>", "gespeichertes Setzerprofil nicht verwendet: <0>"},
    {"stored setter profile: left out <0>", "gespeichertes Setzerprofil, ausgelassen: <0>"},
    {"setter file {0} ignored: <1>", "Setzerdatei {0} nicht verwendet: <1>"},
    {"setter file {0}: left out <1>", "Setzerdatei {0}, ausgelassen: <1>"},
    {"setter profile refused: <0>", "Setzerprofil abgelehnt: <0>"},
    {"not a flat JSON object of strings: <0>", "kein flaches JSON-Objekt aus Zeichenketten: <0>"},
    {"the setter file ends before its object does", "die Setzerdatei endet vor dem Ende ihres Objekts"},
    {"the setter file is not valid JSON", "die Setzerdatei ist kein gültiges JSON"},
    {"the setter file names a key twice", "die Setzerdatei nennt einen Schlüssel zweimal"},
    {"the setter file's object is malformed", "das Objekt der Setzerdatei ist fehlerhaft"},
    {"the setter file holds a \\u escape above 0x7F", "die Setzerdatei enthält eine \\u-Folge über 0x7F"},
    {"the setter file holds more after its object: \"{0}\" (at offset [1])",
     "die Setzerdatei enthält mehr nach ihrem Objekt: „{0}“ (an Position [1])"},
    {"the setter file holds more after its object", "die Setzerdatei enthält mehr nach ihrem Objekt"},
    {"<0> (at offset [1])", "<0> (an Position [1])"},
    {"the file is empty", "die Datei ist leer"},
    {"written for another version of the organ (\"organVersion\" differs)",
     "für eine andere Fassung der Orgel geschrieben („organVersion“ weicht ab)"},
    {"belongs to another organ (<0>)", "gehört zu einer anderen Orgel (<0>)"},
    {"\"setterProfile\" is missing or empty", "„setterProfile“ fehlt oder ist leer"},
    {"\"markerOrder\" holds \"\", not a marker number", "„markerOrder“ enthält eine leere Angabe, keine Markernummer"},
    {"\"markerOrder\" holds \"{0}\", not a marker number", "„markerOrder“ enthält „{0}“, keine Markernummer"},
    {"\"markerOrder\" names marker {0}, which is not there", "„markerOrder“ nennt den Marker {0}, den es nicht gibt"},
    {"\"markerOrder\" names marker {0} twice", "„markerOrder“ nennt den Marker {0} zweimal"},
    {"\"markerOrder\" leaves markers out", "„markerOrder“ lässt Marker aus"},
    {"\"{0}\" is \"\", not \"{1}\"", "„{0}“ ist leer statt „{1}“"},
    {"\"{0}\" is \"{1}\", not \"{2}\"", "„{0}“ ist „{1}“ statt „{2}“"},
    {"\"{0}\" is missing", "„{0}“ fehlt"},
    {"\"{0}\" is not a marker number of 1 to 7 digits", "„{0}“ ist keine Markernummer aus 1 bis 7 Ziffern"},
    {"\"{0}\" is longer than 1024 bytes", "„{0}“ ist länger als 1.024 Bytes"},
    {"\"{0}\" names a marker twice", "„{0}“ nennt einen Marker zweimal"},
    {"cannot open the setter profile {0}", "das Setzerprofil {0} kann nicht geöffnet werden"},
    {"the setter profile {0} is not a regular file", "das Setzerprofil {0} ist keine reguläre Datei"},
    {"cannot read the setter profile {0}", "das Setzerprofil {0} kann nicht gelesen werden"},
    // What a setter profile left out: one entry, or one followed by the rest of the list (read first,
    // so that an entry's number never takes in the entries after it).
    {"sequence slot entry {0}: <1>; <2>", "Sequenzplatz-Eintrag {0}: <1>; <2>"},
    {"sequence slot {0}: <1>; <2>", "Sequenzplatz {0}: <1>; <2>"},
    {"general piston entry {0}: <1>; <2>", "Generalpiston-Eintrag {0}: <1>; <2>"},
    {"general piston {0}: <1>; <2>", "Generalpiston {0}: <1>; <2>"},
    {"divisional piston {0} of manual {1}: <2>; <3>", "Manualpiston {0} von Manual {1}: <2>; <3>"},
    {"divisional piston entry {0}: <1>; <2>", "Manualpiston-Eintrag {0}: <1>; <2>"},
    {"divisional piston {0}: <1>; <2>", "Manualpiston {0}: <1>; <2>"},
    {"step (the sequence starts at {0}): <1>; <2>", "Schritt (die Sequenz beginnt bei {0}): <1>; <2>"},
    {"step {0} (the sequence starts at {1}): <2>; <3>", "Schritt {0} (die Sequenz beginnt bei {1}): <2>; <3>"},
    {"sequence slot entry {0}: <1>", "Sequenzplatz-Eintrag {0}: <1>"},
    {"sequence slot {0}: <1>", "Sequenzplatz {0}: <1>"},
    {"general piston entry {0}: <1>", "Generalpiston-Eintrag {0}: <1>"},
    {"general piston {0}: <1>", "Generalpiston {0}: <1>"},
    {"divisional piston {0} of manual {1}: <2>", "Manualpiston {0} von Manual {1}: <2>"},
    {"divisional piston entry {0}: <1>", "Manualpiston-Eintrag {0}: <1>"},
    {"divisional piston {0}: <1>", "Manualpiston {0}: <1>"},
    {"step (the sequence starts at {0}): <1>", "Schritt (die Sequenz beginnt bei {0}): <1>"},
    {"step {0} (the sequence starts at {1}): <2>", "Schritt {0} (die Sequenz beginnt bei {1}): <2>"},
    {"Voicing profile {0} was not usable (<1>); kept as {2}", "Das Voicing-Profil {0} war nicht verwendbar (<1>); aufbewahrt als {2}"},
    {"Organ preferences could not be read (<0>): {1}; nothing was saved",
     "Die Orgeleinstellungen sind nicht lesbar (<0>): {1}; nichts wurde gespeichert"},
    {"Organ preferences could not be read (<0>): {1}", "Die Orgeleinstellungen sind nicht lesbar (<0>): {1}"},
    {"Organ preferences unusable (<0>): {1} will be set aside at the next save",
     "Die Orgeleinstellungen sind unbrauchbar (<0>): {1} wird beim nächsten Speichern beiseitegelegt"},
    {"Organ preferences were damaged (<0>) and could not be set aside: <1>; nothing was saved",
     "Die Orgeleinstellungen waren beschädigt (<0>) und konnten nicht beiseitegelegt werden: <1>; nichts wurde "
     "gespeichert"},
    {"Organ preferences were damaged (<0>); kept as {1} and started afresh",
     "Die Orgeleinstellungen waren beschädigt (<0>); aufbewahrt als {1}, sie beginnen neu"},
    {"Organ preferences could not be saved (<0>); the previous settings are kept",
     "Die Orgeleinstellungen konnten nicht gespeichert werden (<0>); die bisherigen Einstellungen bleiben erhalten"},
    {"Cannot open organ preferences", "die Orgeleinstellungen können nicht geöffnet werden"},
    {"Unexpected end of organ preferences", "unerwartetes Ende der Orgeleinstellungen"},
    {"Invalid organ preferences JSON", "ungültiges JSON der Orgeleinstellungen"},
    {"Duplicate organ-preference key", "doppelter Schlüssel in den Orgeleinstellungen"},
    {"Malformed organ-preferences map", "fehlerhafte Tabelle der Orgeleinstellungen"},
    {"Unexpected non-ASCII Unicode escape in organ preferences",
     "unerwartete Unicode-Folge außerhalb von ASCII in den Orgeleinstellungen"},
    {"Incomplete organ preferences: \"{0}\" after the record (at offset [1])",
     "unvollständige Orgeleinstellungen: „{0}“ nach dem Datensatz (an Position [1])"},
    {"Incomplete organ preferences", "unvollständige Orgeleinstellungen"},
    {"cannot create a temporary file beside {0}: <1>", "neben {0} kann keine temporäre Datei angelegt werden: <1>"},
    // What the output layer says of a replacement that failed.
    {"cannot replace {0}: it is <1>, not a regular file", "{0} kann nicht ersetzt werden: es ist <1>, keine reguläre Datei"},
    {"cannot replace {0}: too many links", "{0} kann nicht ersetzt werden: zu viele Verknüpfungen"},
    {"cannot replace {0}: cannot read the link {1} (<2>)",
     "{0} kann nicht ersetzt werden: die Verknüpfung {1} ist nicht lesbar (<2>)"},
    {"cannot replace {0}: <1>", "{0} kann nicht ersetzt werden: <1>"},
    {"cannot write into {0}: <1>", "in {0} kann nicht geschrieben werden: <1>"},
    {"cannot write {0}: <1>", "{0} kann nicht geschrieben werden: <1>"},
    {"cannot flush folder of {0}: <1>", "der Ordner von {0} kann nicht auf den Datenträger geschrieben werden: <1>"},
    {"cannot set the mode of {0}: <1>", "die Zugriffsrechte von {0} können nicht gesetzt werden: <1>"},
    {"cannot set aside {0}: <1>", "{0} kann nicht beiseitegelegt werden: <1>"},
    {"Loaded [0] registers, [1] pipes | startup cache: <2>", "[0] Register, [1] Pfeifen geladen | Start-Cache: <2>"},
    {"Full RAM: [0]/[1] pages", "Vorladen in den Arbeitsspeicher: [0]/[1] Seiten"},
    {"ASIO: <0> (MIDI + mouse)", "ASIO: <0> (MIDI + Maus)"},
    {"ASIO: <0> (mouse)", "ASIO: <0> (Maus)"},
    {"Audio: {0}", "Audio: {0}"},
    {"Series: <0>", "Messreihe: <0>"},
    {"the audio device's period changed from [0] to [1] frames; the output follows it: <2>",
     "die Periode des Audiogeräts hat sich von [0] auf [1] Frames geändert; die Ausgabe folgt ihr: <2>"},
    {"the audio device's period changed from [0] to [1] frames; a measured run keeps the period it was asked for",
     "die Periode des Audiogeräts hat sich von [0] auf [1] Frames geändert; ein Messlauf behält die verlangte "
     "Periode"},

    // The startup cache: its state, and why it is off or was rebuilt.
    {"loaded", "geladen"},
    {"rebuilt (<0>), not saved: <1>", "neu erstellt (<0>), nicht gespeichert: <1>"},
    {"rebuilt (<0>)", "neu erstellt (<0>)"},
    {"rebuilt, not saved: <0>", "neu erstellt, nicht gespeichert: <0>"},
    {"rebuilt", "neu erstellt"},
    {"off (<0>)", "aus (<0>)"},
    {"off", "aus"},
    {"sample container mounted", "ein Sample-Container ist eingebunden"},
    {"not read (loadcache=0)", "nicht gelesen (loadcache=0)"},
    {"no cache file", "keine Cache-Datei"},
    {"cache file size unreadable", "die Größe der Cache-Datei ist nicht lesbar"},
    {"the file's [0] bytes are too short to be a startup cache",
     "die [0] Bytes der Datei sind zu kurz für einen Start-Cache"},
    {"authentication unavailable", "die Echtheitsprüfung ist nicht verfügbar"},
    {"not a startup cache", "die Datei ist kein Start-Cache"},
    {"other cache version {0}; this player writes version {1}",
     "andere Cache-Version {0}; dieses Programm schreibt Version {1}"},
    {"other page format", "anderes Seitenformat"},
    {"sample record count out of range", "Anzahl der Sample-Einträge außerhalb des Bereichs"},
    {"phase record count out of range", "Anzahl der Phaseneinträge außerhalb des Bereichs"},
    {"identity out of range", "Kennung außerhalb des Bereichs"},
    {"organ out of range", "Orgelangabe außerhalb des Bereichs"},
    {"made for another organ: one in {0}", "für eine andere Orgel in {0} erstellt"},
    {"made for another organ: {0} in {1}", "für eine andere Orgel erstellt: {0} in {1}"},
    {"made for another sample layout of this organ", "für eine andere Sample-Anordnung dieser Orgel erstellt"},
    {"made with another settings folder", "mit einem anderen Einstellungsordner erstellt"},
    {"made with another sample key", "mit einem anderen Sample-Schlüssel erstellt"},
    {"authentication failed (damaged file)", "Echtheitsprüfung fehlgeschlagen (beschädigte Datei)"},
    {"1 sample file changed since the save", "1 Sample-Datei seit dem Speichern geändert"},
    {"no random bytes for {0}", "keine Zufallsbytes für {0}"},
    {"startup cache secret is not a private file of this user: {0}",
     "der Schlüssel des Start-Caches ist keine private Datei dieses Benutzers: {0}"},
    {"startup cache secret unreadable or not 32 bytes: {0}",
     "der Schlüssel des Start-Caches ist nicht lesbar oder nicht 32 Bytes lang: {0}"},
    // The settings folder.
    {"the settings folder {0} (from the current folder) cannot be used: <1>",
     "der Einstellungsordner {0} (im aktuellen Ordner) ist nicht nutzbar: <1>"},
    {"the settings folder {0} (from {1}) cannot be used: <2>",
     "der Einstellungsordner {0} (laut {1}) ist nicht nutzbar: <2>"},
    {"the settings folder {0} cannot be used: <1>", "der Einstellungsordner {0} ist nicht nutzbar: <1>"},
    {"<0>; the organ's voicing, tuning, mixer and registrations are not kept",
     "<0>; Voicing, Stimmung, Mischpult und Registrierungen der Orgel werden nicht gespeichert"},
    // Files: what a path holds, and the system's own words for its errors.
    {"a regular file", "eine reguläre Datei"},
    {"a folder", "ein Ordner"},
    {"a FIFO", "ein FIFO"},
    {"a character device", "ein zeichenorientiertes Gerät"},
    {"a block device", "ein blockorientiertes Gerät"},
    {"a socket", "ein Socket"},
    {"a link", "eine Verknüpfung"},
    {"a special file", "eine Spezialdatei"},
    {"does not exist", "existiert nicht"},
    {"cannot be read (<0>)", "kann nicht gelesen werden (<0>)"},
    {"is a folder, not a file", "ist ein Ordner, keine Datei"},
    {"is <0>, not a regular file", "ist <0>, keine reguläre Datei"},
    {"is larger than [0] bytes, the most a document may have",
     "ist größer als [0] Bytes, die Höchstgröße eines Dokuments"},
    {"begins with a {0} byte-order mark: documents are read as UTF-8",
     "beginnt mit der Bytereihenfolge-Markierung von {0}: Dokumente werden als UTF-8 gelesen"},
    {"begins with zero bytes between its characters, as {0} text does: documents are read as UTF-8",
     "hat Nullbytes zwischen seinen Zeichen wie ein Text in {0}: Dokumente werden als UTF-8 gelesen"},
    {"holds a NUL byte on line [0] (\"{1}\"): a text document has none",
     "enthält in Zeile [0] ein Nullbyte („{1}“): ein Textdokument enthält keines"},
    // A read refused (platform::readRefusalText after "cannot read <path>: ").
    {"cannot read {0}: <1>", "{0} kann nicht gelesen werden: <1>"},
    {"it is <0>, not a regular file", "es ist <0>, keine reguläre Datei"},
    {"it is not a regular file", "es ist keine reguläre Datei"},
    {"it is larger than [0] bytes", "sie ist größer als [0] Bytes"},
    {"it grew while it was read", "sie wuchs, während sie gelesen wurde"},
    {"system error {0} (<1>)", "Systemfehler {0} (<1>)"},
    {"Success", "Kein Fehler"},
    {"Operation not permitted", "Vorgang nicht erlaubt"},
    {"No such file or directory", "Datei oder Ordner nicht gefunden"},
    {"Permission denied", "Keine Berechtigung"},
    {"File exists", "Die Datei existiert bereits"},
    {"Not a directory", "Kein Ordner"},
    {"Is a directory", "Ist ein Ordner"},
    {"Invalid argument", "Ungültiges Argument"},
    {"Reference run", "Referenzlauf"},
    // A reference run's scripted answers it cannot take (measure/acoustic_answers).
    {"SONNARIUS_REFERENCE_ANSWERS: <0>", "SONNARIUS_REFERENCE_ANSWERS: <0>"},
    {"{0}:[1]: \"{2}\" is not a time in seconds (0 to 1000000)",
     "{0}:[1]: „{2}“ ist keine Zeit in Sekunden (0 bis 1.000.000)"},
    {"{0}:[1]: \"{2}\" is not an answer (start, dropout, clean, abort)",
     "{0}:[1]: „{2}“ ist keine Antwort (start, dropout, clean, abort)"},
    {"{0}:[1]: answers must be in time order", "{0}:[1]: die Antworten müssen zeitlich geordnet sein"},
    {"No space left on device", "Kein Platz mehr auf dem Datenträger"},
    {"Read-only file system", "Das Dateisystem ist nur lesbar"},
    {"Too many levels of symbolic links", "Zu viele Ebenen symbolischer Verknüpfungen"},
    {"File name too long", "Der Dateiname ist zu lang"},
    {"Input/output error", "Ein-/Ausgabefehler"},
    {"Device or resource busy", "Das Gerät ist belegt"},
    {"No such device", "Gerät nicht gefunden"},
    {"No such device or address", "Gerät oder Adresse nicht gefunden"},
    {"Resource temporarily unavailable", "Vorübergehend nicht verfügbar"},
    {"Too many open files", "Zu viele geöffnete Dateien"},
    {"Cannot allocate memory", "Nicht genügend Arbeitsspeicher"},
    {"Broken pipe", "Der Empfänger hat die Verbindung geschlossen"},
    {"Disk quota exceeded", "Das Speicherkontingent ist erschöpft"},
    {"Text file busy", "Die Programmdatei ist in Benutzung"},
    {"File too large", "Die Datei ist zu groß"},
    {"Bad file descriptor", "Ungültiger Dateideskriptor"},
    {"Operation not supported", "Vorgang nicht unterstützt"},
    {"Connection refused", "Verbindung abgelehnt"},
    {"Connection reset by peer", "Verbindung von der Gegenseite zurückgesetzt"},
    {"Interrupted system call", "Unterbrochener Systemaufruf"},
    {"Function not implemented", "Funktion nicht vorhanden"},
    {"Unknown error {0}", "Unbekannter Fehler {0}"},

    // The start's boxes: their captions.
    {"Audio output", "Audioausgabe"},
    {"Organ definition", "Orgeldefinition"},
    {"MIDI file", "MIDI-Datei"},
    {"WAX", "WAX"},
    {"Sonnarius", "Sonnarius"},
    {"Sonnarius MIDI DSP compare", "Sonnarius MIDI-DSP-Vergleich"},
    {"Sonnarius: organ definition required", "Sonnarius Orgeldefinition erforderlich"},
    {"Benchmark mode", "Benchmark-Modus"},
    {"Sonnarius: start argument missing", "Sonnarius: Startargument fehlt"},

    // The start's boxes: what they say.
    {"The organ definition is missing: give the start argument organjson=<path to organ.json> (the old direct mode "
     "was removed).",
     "Die Orgeldefinition fehlt.\nBitte das Startargument organjson=<Pfad zur .organ.json> angeben.\nDer alte "
     "Direktmodus ist entfernt."},
    {"The benchmark words bench, benchpitch, benchgain and benchfull are refused: the old synthetic direct mode was "
     "removed. Use midionly with midibench=<MIDI file>.",
     "Der alte synthetische Direktmodus wurde entfernt. Bitte midionly und midibench=<Datei> verwenden."},
    {"No sample folder given: check the start arguments (the first is the sample folder).",
     "Kein Samplepfad übergeben. Bitte die Startargumente prüfen (erstes Argument: Sample-Ordner)."},
    {"cannot open container: cannot open container {0}: <1>", "Der Container {0} kann nicht geöffnet werden: <1>"},
    {"cannot open container: <0>", "Der Container kann nicht geöffnet werden: <0>"},
    {"cannot open container", "Der Container kann nicht geöffnet werden"},
    {"short header", "der Dateikopf ist zu kurz"},
    {"not a SNORG01 container", "die Datei ist kein SNORG01-Container"},
    {"no valid footer slot", "kein gültiger Abschlussblock"},
    {"directory authentication failed (wrong key or tampered)",
     "die Echtheitsprüfung des Verzeichnisses schlug fehl (falscher Schlüssel oder verändert)"},
    {"container entry outside the file: {0}", "Container-Eintrag außerhalb der Datei: {0}"},
    {"organjson= {0}: <1>", "organjson= {0}: <1>"},
    {"organjson= {0} <1>", "organjson= {0} <1>"},
    {"logicjson= {0}: <1>", "logicjson= {0}: <1>"},
    {"Cannot open logicjson file: {0} <1>", "Die Logikdatei (logicjson=) kann nicht geöffnet werden: {0} <1>"},
    {"Cannot open logicjson file: {0}", "Die Logikdatei (logicjson=) kann nicht geöffnet werden: {0}"},
    {"Cannot open midibench file: {0} <1>", "Die Datei midibench= kann nicht geöffnet werden: {0} <1>"},
    // An output the start refuses for what its write would refuse at the end (platform/output_target).
    {"record={0}: <1>", "record={0}: <1>"},
    {"record={0} <1>", "record={0} <1>"},
    {"bandsout={0}: <1>", "bandsout={0}: <1>"},
    {"qualityout={0}: <1>", "qualityout={0}: <1>"},
    {"derivedout={0}: <1>", "derivedout={0}: <1>"},
    {"out={0}: <1>", "out={0}: <1>"},
    {"the start-up table {0}: <1>", "die Starttabelle {0}: <1>"},
    {"the output status log {0}: <1>", "das Protokoll des Ausgabestatus {0}: <1>"},
    {"the benchmark table {0}: <1>", "die Benchmark-Tabelle {0}: <1>"},
    {"it names a folder (it ends in /), not a file", "der Name nennt einen Ordner (er endet auf /), keine Datei"},
    {"its name is [0] bytes long, longer than the [1] a file name may have there",
     "sein Name ist [0] Bytes lang, länger als die [1], die ein Dateiname dort haben darf"},
    {"the folder {0} does not exist", "den Ordner {0} gibt es nicht"},
    {"the folder does not exist", "den Ordner gibt es nicht"},
    {"it is <0>, not a folder", "es ist <0>, kein Ordner"},
    {"no program reads this FIFO", "kein Programm liest diese FIFO"},
    {"it is a socket, not a file, a FIFO or a device", "es ist ein Socket, keine Datei, keine FIFO und kein Gerät"},
    {"midionly requires midibench=<MIDI file>", "midionly braucht midibench=<MIDI-Datei>"},
    {"logicjson= is missing: the player plays the organ through its logic document (logic.json, exported with "
     "organ.json); give logicjson=<path to logic.json>",
     "logicjson= fehlt: die Orgel wird über ihr Logikdokument gespielt (logic.json, mit organ.json exportiert); bitte "
     "logicjson=<Pfad zur logic.json> angeben"},
    {"A sample container needs its content key: samplekey=, samplekeyfile= or SONNARIUS_SAMPLE_KEY",
     "Ein Sample-Container braucht seinen Inhaltsschlüssel: samplekey=, samplekeyfile= oder SONNARIUS_SAMPLE_KEY"},
    {"WAX samples need their content key: samplekey=, samplekeyfile= or SONNARIUS_SAMPLE_KEY",
     "WAX-Samples brauchen ihren Inhaltsschlüssel: samplekey=, samplekeyfile= oder SONNARIUS_SAMPLE_KEY"},
    {"Invalid WAX samplekey: 64 hexadecimal digits required ({0})",
     "Ungültiger WAX-Schlüssel (samplekey): 64 Hexadezimalziffern nötig ({0})"},
    {"Invalid WAX samplekey: 64 hexadecimal digits required",
     "Ungültiger WAX-Schlüssel (samplekey): 64 Hexadezimalziffern nötig"},
    {"samplekeyfile must be a regular file readable only by its owner (mode 0600): {0}",
     "samplekeyfile muss eine reguläre Datei sein, die nur ihr Besitzer lesen darf (Modus 0600): {0}"},
    {"Cannot read samplekeyfile: {0}", "samplekeyfile ist nicht lesbar: {0}"},
    {"midimap refers to unknown organ manual {0}: the pair {1} maps MIDI channel {2} to it; the organ's manuals are "
     "{3}",
     "midimap nennt das unbekannte Manual {0}: das Paar {1} legt MIDI-Kanal {2} darauf; die Orgel hat die Manuale "
     "{3}"},
    {"WAX test requires mainstream mode", "Der WAX-Test braucht den Modus mainstream"},
    {"Band profile file could not be read (bandsfile=): <0>", "Die Bandprofil-Datei (bandsfile=) ist nicht lesbar: <0>"},
    {"{0} holds no band profile table", "{0} enthält keine Bandprofil-Tabelle"},
    {"Unbuffered container access failed (streamdirect=1)",
     "Der ungepufferte Zugriff auf den Container ist fehlgeschlagen (streamdirect=1)"},
    {"Cannot open MIDI file ({0})", "Die MIDI-Datei kann nicht geöffnet werden ({0})"},
    {"Cannot open MIDI file", "Die MIDI-Datei kann nicht geöffnet werden"},
    {"Memory ran out: <0> asked for [1]; the process maps [2] of the [3] of address space it may map (ulimit -v {4})",
     "Der Arbeitsspeicher reichte nicht: <0> verlangte [1]; der Prozess belegt [2] von [3] Adressraum, den er "
     "belegen darf (ulimit -v {4})"},
    {"Memory ran out: <0> asked for [1]; the process maps [2] and this machine has [3] available (<4>)",
     "Der Arbeitsspeicher reichte nicht: <0> verlangte [1]; der Prozess belegt [2], dieser Rechner hat [3] frei (<4>)"},
    {"Memory ran out: <0> asked for [1]; the process maps [2] and this machine has [3] available",
     "Der Arbeitsspeicher reichte nicht: <0> verlangte [1]; der Prozess belegt [2], dieser Rechner hat [3] frei"},
    {"Memory ran out: <0> asked for [1]", "Der Arbeitsspeicher reichte nicht: <0> verlangte [1]"},
    {"Memory ran out <0>; the process maps [1] of the [2] of address space it may map (ulimit -v {3})",
     "Der Arbeitsspeicher reichte nicht (<0>); der Prozess belegt [1] von [2] Adressraum, den er belegen darf "
     "(ulimit -v {3})"},
    {"Memory ran out <0>; the process maps [1] and this machine has [2] available (<3>)",
     "Der Arbeitsspeicher reichte nicht (<0>); der Prozess belegt [1], dieser Rechner hat [2] frei (<3>)"},
    {"Memory ran out <0>; the process maps [1] and this machine has [2] available",
     "Der Arbeitsspeicher reichte nicht (<0>); der Prozess belegt [1], dieser Rechner hat [2] frei"},
    {"Memory ran out <0>", "Der Arbeitsspeicher reichte nicht (<0>)"},
    // The memory refusals of the resident forms, each with where its figure came from
    // (platform::availableMemoryText).
    {"Insufficient physical RAM for fullram, which keeps [0] free: [1] additional needed, and this machine has [2] "
     "available (<3>). Reduce maxstops or free memory; refusing to page to SSD.",
     "Zu wenig Arbeitsspeicher für fullram, das [0] frei hält: [1] zusätzlich nötig, und dieser Rechner hat [2] frei "
     "(<3>). Weniger Register mit maxstops wählen oder Speicher freigeben; auf die SSD wird nicht ausgelagert."},
    {"Insufficient free RAM for resident WAX (allram-wax): [0] needed and [1] kept free, and this machine has [2] "
     "available (<3>)",
     "Zu wenig freier Arbeitsspeicher für residentes WAX (allram-wax): [0] nötig und [1] frei zu halten, und dieser "
     "Rechner hat [2] frei (<3>)"},
    {"Insufficient free RAM for allram-wax from the container: {0}: [1] needed and [2] kept free, and this machine "
     "has [3] available (<4>)",
     "Zu wenig freier Arbeitsspeicher für allram-wax aus dem Container: {0}: [1] nötig und [2] frei zu halten, und "
     "dieser Rechner hat [3] frei (<4>)"},
    {"MemAvailable", "MemAvailable"},
    {"the cgroup's limit less its use, below MemAvailable",
     "die Grenze der cgroup abzüglich ihres Verbrauchs, unter MemAvailable"},
    {"while the engine was made or played", "beim Aufbau oder Spielen der Klangerzeugung"},

    // The audio output: the probe before loading, the output's own refusals and its end.
    {"Configured ASIO driver is not available: {0} (<1>)", "Der eingestellte ASIO-Treiber ist nicht verfügbar: {0} (<1>)"},
    {"Configured ASIO driver is not available: {0}", "Der eingestellte ASIO-Treiber ist nicht verfügbar: {0}"},
    {"No ASIO driver found. Start a JACK server or connect an ALSA playback device.",
     "Kein ASIO-Treiber gefunden. Bitte einen JACK-Server starten oder ein ALSA-Wiedergabegerät anschließen."},
    {"ASIO device index outside available range", "Der ASIO-Geräteindex liegt außerhalb der vorhandenen Geräte"},
    {"no JACK server runs; the player joins a running server and never starts one: start it first, for example "
     "\"{0}\" (\"{1}\" without a sound card)",
     "es läuft kein JACK-Server; das Programm verbindet sich nur mit einem laufenden Server und startet keinen "
     "selbst: bitte zuerst einen starten, zum Beispiel „{0}“ („{1}“ ohne Soundkarte)"},
    {"no JACK server named \"{0}\" (JACK_DEFAULT_SERVER) runs; the player joins a running server and never starts "
     "one: start it first, for example \"{1}\" (\"{2}\" without a sound card)",
     "es läuft kein JACK-Server namens „{0}“ (JACK_DEFAULT_SERVER); das Programm verbindet sich nur mit einem "
     "laufenden Server und startet keinen selbst: bitte zuerst einen starten, zum Beispiel „{1}“ („{2}“ ohne "
     "Soundkarte)"},
    {"the audio server stopped: no JACK server runs any more (it ran when the player started)",
     "der Audioserver wurde beendet: es läuft kein JACK-Server mehr (beim Start lief er noch)"},
    {"the audio server stopped: no JACK server named \"{0}\" (JACK_DEFAULT_SERVER) runs any more (it ran when the "
     "player started)",
     "der Audioserver wurde beendet: es läuft kein JACK-Server namens „{0}“ (JACK_DEFAULT_SERVER) mehr (beim "
     "Start lief er noch)"},
    {"the audio server stopped after [0] of playing", "der Audioserver wurde nach [0] Spielzeit beendet"},
    {"the audio server stopped", "der Audioserver wurde beendet"},
    {"<0> after [1] of playing", "<0> (nach [1] Spielzeit)"},
    {"the ALSA device {0} stopped playing (<1>)", "das ALSA-Gerät {0} hat die Wiedergabe abgebrochen (<1>)"},
    {"the JACK server has 1 playback port; the player plays two, left and right (start the server on a stereo "
     "device)",
     "der JACK-Server hat 1 Wiedergabeanschluss; das Programm spielt zwei, links und rechts (bitte den Server auf "
     "einem Stereogerät starten)"},
    {"the JACK server has [0] playback ports; the player plays two, left and right (start the server on a stereo "
     "device)",
     "der JACK-Server hat [0] Wiedergabeanschlüsse; das Programm spielt zwei, links und rechts (bitte den Server "
     "auf einem Stereogerät starten)"},
    {"the JACK server runs at [0] Hz; the organ needs [1] Hz (start the server at [2] Hz, for example \"{3}\")",
     "der JACK-Server läuft mit [0] Hz; die Orgel braucht [1] Hz (bitte den Server mit [2] Hz starten, zum "
     "Beispiel „{3}“)"},
    {"the ALSA device {0} cannot play at the organ's [1] Hz without conversion (the asio output converts nothing; "
     "the wasapi output in shared mode does)",
     "das ALSA-Gerät {0} kann die [1] Hz der Orgel nicht ohne Umrechnung spielen (die asio-Ausgabe rechnet nicht "
     "um, die wasapi-Ausgabe im gemeinsamen Modus schon)"},
    {"ASIO sample rate unavailable: organ=[0] device=[1]",
     "ASIO-Abtastrate nicht verfügbar: Orgel [0] Hz, Gerät [1] Hz"},
    {"ASIO sample rate rejected: organ=[0] device=[1]", "ASIO-Abtastrate abgelehnt: Orgel [0] Hz, Gerät [1] Hz"},
    {"the JACK server takes periods of [0] to [1] frames; asioframes={2} asks for {3}",
     "der JACK-Server nimmt Perioden von [0] bis [1] Frames; asioframes={2} verlangt {3}"},
    {"the JACK server runs at a period of [0] frames; asioframes={1} asks for {2} (start the server with -p {3}, or "
     "give asioframes=auto to play at the server's period)",
     "der JACK-Server läuft mit einer Periode von [0] Frames; asioframes={1} verlangt {2} (bitte den Server mit -p "
     "{3} starten oder asioframes=auto angeben, um mit der Periode des Servers zu spielen)"},
    {"the ALSA device {0} takes periods of [1] to [2] frames; asioframes={3} asks for {4} (give one inside them, or "
     "asioframes=auto)",
     "das ALSA-Gerät {0} nimmt Perioden von [1] bis [2] Frames; asioframes={3} verlangt {4} (bitte einen Wert "
     "dazwischen angeben oder asioframes=auto)"},
    {"the JACK server refused a period of [0] frames", "der JACK-Server hat eine Periode von [0] Frames abgelehnt"},
    {"JACK client refused its callbacks", "der JACK-Server hat die Rückrufe des Programms abgelehnt"},
    {"asio output ({0}): <1>", "asio-Ausgabe ({0}): <1>"},
    {"wasapi output (ALSA exclusive, else shared): <0>", "wasapi-Ausgabe (ALSA exklusiv, sonst gemeinsam): <0>"},
    {"wasapi output (ALSA exclusive): <0>", "wasapi-Ausgabe (ALSA exklusiv): <0>"},
    {"wasapi output (ALSA shared): <0>", "wasapi-Ausgabe (ALSA gemeinsam): <0>"},
    {"mme output (ALSA 16-bit): <0>", "mme-Ausgabe (ALSA 16 Bit): <0>"},
    {"the ALSA device {0} plays 1 channel; the player plays two, left and right",
     "das ALSA-Gerät {0} spielt 1 Kanal; das Programm spielt zwei, links und rechts"},
    {"the ALSA device {0} plays [1] channels; the player plays two, left and right",
     "das ALSA-Gerät {0} spielt [1] Kanäle; das Programm spielt zwei, links und rechts"},
    {"the ALSA device {0} takes no stereo sample format at [1] Hz (the organ's rate) without conversion "
     "(wasapimode=shared converts it)",
     "das ALSA-Gerät {0} nimmt bei [1] Hz (der Abtastrate der Orgel) ohne Umrechnung kein Stereoformat an "
     "(wasapimode=shared rechnet um)"},
    {"the ALSA device {0} takes no stereo sample format at [1] Hz (the organ's rate)",
     "das ALSA-Gerät {0} nimmt bei [1] Hz (der Abtastrate der Orgel) kein Stereoformat an"},
    {"ALSA device {0} cannot be opened (<1>)", "das ALSA-Gerät {0} kann nicht geöffnet werden (<1>)"},
    // A call into a library that has waited long (platform/library_wait.h).
    {"waiting for the JACK server '{0}' to answer …", "Warte auf die Antwort des JACK-Servers „{0}“ …"},
    {"waiting for the JACK server {0} to answer …", "Warte auf die Antwort des JACK-Servers {0} …"},
    {"waiting for the ALSA device '{0}' to open …",
     "Warte darauf, dass sich das ALSA-Gerät „{0}“ öffnet …"},
    {"waiting for the ALSA device {0} to open …", "Warte darauf, dass sich das ALSA-Gerät {0} öffnet …"},
    {"waiting for the ALSA library to list its playback devices …",
     "Warte darauf, dass die ALSA-Bibliothek ihre Wiedergabegeräte aufzählt …"},
    {"waiting for the ALSA sequencer to open …", "Warte darauf, dass sich der ALSA-Sequenzer öffnet …"},
    {"waiting for the program it started (process {0}) to end …",
     "Warte auf das Ende des Programms, das es gestartet hat (Prozess {0}) …"},
    // Such a call still under way when the run was asked to end.
    {"<0> (asked to end by signal {1}: a second signal ends the process at once)",
     "<0> (durch Signal {1} zum Beenden aufgefordert: ein zweites Signal beendet das Programm sofort)"},
    // The JACK server a client of this program cannot ask (platform/jack_client).
    {"the JACK server could not be asked: <0>", "der JACK-Server konnte nicht gefragt werden: <0>"},
    {"a JACK client this program closed is still waiting for the server, which has not answered for [0] s; no "
     "other client can be opened",
     "ein JACK-Client, den das Programm geschlossen hat, wartet noch auf den Server, der seit [0] s nicht antwortet; "
     "kein weiterer Client kann geöffnet werden"},
    {"a JACK client this program closed is still waiting for the server, and the program was asked to end; no "
     "other client is opened",
     "ein JACK-Client, den das Programm geschlossen hat, wartet noch auf den Server, und das Programm soll enden; "
     "kein weiterer Client wird geöffnet"},
    {"Cannot open default audio output: ALSA device {0}: <1>",
     "Die Audioausgabe kann nicht geöffnet werden: ALSA-Gerät {0}: <1>"},
    {"Cannot open default audio output: <0>", "Die Audioausgabe kann nicht geöffnet werden: <0>"},
    {"sample format {0} refused", "Sampleformat {0} abgelehnt"},
    {"parameter space {0} refused (<1>)", "Parameterraum {0} abgelehnt (<1>)"},
    {"interleaved access {0} refused (<1>)", "verschränkter Zugriff {0} abgelehnt (<1>)"},
    {"channel count [0] refused (<1>)", "Kanalzahl [0] abgelehnt (<1>)"},
    {"sample rate {0} refused (<1>)", "Abtastrate {0} abgelehnt (<1>)"},
    {"period of frames [0] refused (<1>)", "Periode von [0] Frames abgelehnt (<1>)"},
    {"period count [0] refused (<1>)", "Periodenzahl [0] abgelehnt (<1>)"},
    {"parameter set {0} refused (<1>)", "Parametersatz {0} abgelehnt (<1>)"},
    {"software parameter set {0} refused (<1>)", "Software-Parametersatz {0} abgelehnt (<1>)"},
    {"a reference run (SONNARIUS_REFERENCE_ROOT) plays at [0] Hz in blocks of [1] frames; this one would play at "
     "[2] Hz in blocks of [3] frames",
     "ein Referenzlauf (SONNARIUS_REFERENCE_ROOT) spielt mit [0] Hz in Blöcken von [1] Frames; dieser würde mit "
     "[2] Hz in Blöcken von [3] Frames spielen"},

    // The MIDI input: the window's title and status line.
    {"no MIDI input device found", "Kein MIDI-Eingabegerät gefunden"},
    {"MIDI input index outside the devices (0 to {0})", "Ungültiger MIDI-Index (0 bis {0})"},
    {"the MIDI device could not be queried", "MIDI-Gerät konnte nicht abgefragt werden"},
    {"the MIDI device could not be opened", "MIDI-Gerät konnte nicht geöffnet werden"},
    {"the MIDI device could not be started", "MIDI-Start fehlgeschlagen"},
    {"MIDI device disconnected: {0}", "MIDI-Gerät getrennt: {0}"},
    {"MIDI device connected: {0}", "MIDI-Gerät verbunden: {0}"},
    {"MIDI {0}: {1}", "MIDI {0}: {1}"},
    {"MIDI: {0}", "MIDI: {0}"},

    // The organ's documents.
    {"Cannot open organ project: {0} <1>", "Die Orgeldefinition kann nicht geöffnet werden: {0} <1>"},
    {"Cannot open organ project: {0}", "Die Orgeldefinition kann nicht geöffnet werden: {0}"},
    {"Cannot read organ project", "Die Orgeldefinition ist nicht lesbar"},
    {"Invalid/too large organ JSON", "Ungültige oder zu große Orgeldefinition"},
    {"Unsupported organ format/schemaVersion: found {0}; expected \"format\": \"sonnarius-organ-project\" with "
     "\"schemaVersion\": 1",
     "Nicht unterstütztes Format oder schemaVersion der Orgeldefinition: gefunden {0}; erwartet „format“ mit "
     "„sonnarius-organ-project“ und „schemaVersion“ mit 1"},
    {"Organ JSON has no perspectives. Configure them in the designer.",
     "Die Orgeldefinition hat keine Perspektiven. Bitte im Designer einrichten."},
    {"Organ JSON has no manuals", "Die Orgeldefinition hat keine Manuale"},
    {"Organ JSON: missing/invalid integer '{0}'", "Orgeldefinition: ganze Zahl '{0}' fehlt oder ist ungültig"},
    {"Organ JSON: missing/invalid '{0}'", "Orgeldefinition: '{0}' fehlt oder ist ungültig"},
    {"Organ sample reference must be relative to sample root",
     "Sample-Verweise der Orgeldefinition müssen relativ zum Sample-Ordner sein"},
    {"Organ sample reference leaves sample root", "Ein Sample-Verweis der Orgeldefinition verlässt den Sample-Ordner"},
    {"Engine currently supports up to three perspectives", "Es werden höchstens drei Perspektiven unterstützt"},
    {"Duplicate perspective", "Doppelte Perspektive"},
    {"Invalid/duplicate manual", "Ungültiges oder doppeltes Manual"},
    {"Pipe note outside rank", "Pfeifennote außerhalb der Pfeifenreihe"},
    {"Invalid release decision times", "Ungültige Ausklang-Entscheidungszeiten"},
    {"Invalid rank note range", "Ungültiger Notenbereich der Pfeifenreihe"},
    {"Duplicate note in rank", "Doppelte Note in der Pfeifenreihe"},
    {"Duplicate rank ID", "Doppelte Kennung einer Pfeifenreihe"},
    {"Stop with unknown manual", "Register mit unbekanntem Manual"},
    {"Stop references unknown rank", "Register verweist auf eine unbekannte Pfeifenreihe"},
    {"Duplicate stop ID", "Doppelte Registerkennung"},
    {"Coupler references unknown manual", "Koppel verweist auf ein unbekanntes Manual"},
    {"Duplicate coupler ID", "Doppelte Koppelkennung"},
    {"At most 4 swell boxes are supported", "Maximum 4 Schwellwerke unterstützt"},
    {"Schwellwerk needs perspectives object", "Schwellwerk braucht ein Objekt perspectives"},
    {"No playable rank folders referenced by organ JSON: check samplePath in ranks and the sample root directory",
     "Die Orgeldefinition nennt keinen spielbaren Ordner einer Pfeifenreihe: bitte samplePath der Pfeifenreihen und "
     "den Sample-Ordner prüfen"},
    {"No valid playable sample notes found in selected register folders",
     "In den gewählten Registerordnern wurden keine spielbaren Samples gefunden"},

    // The JSON reader's faults.
    {"<0> at JSON offset {1}", "<0> an JSON-Position {1}"},
    {"JSON nesting too deep", "JSON zu tief verschachtelt"},
    {"Unexpected end of JSON", "Unerwartetes Ende des JSON-Textes"},
    {"Invalid JSON token", "Ungültiges JSON-Element"},
    {"Invalid literal", "Ungültiger Literalwert"},
    {"Invalid number", "Ungültige Zahl"},
    {"Invalid fraction", "Ungültige Nachkommastellen"},
    {"Invalid exponent", "Ungültiger Exponent"},
    {"Number not finite", "Zahl nicht endlich"},
    {"Unterminated string", "Nicht abgeschlossene Zeichenkette"},
    {"Control character in string", "Steuerzeichen in einer Zeichenkette"},
    {"Incomplete escape", "Unvollständige Escape-Folge"},
    {"Unknown escape", "Unbekannte Escape-Folge"},
    {"Truncated Unicode escape", "Abgeschnittene Unicode-Escape-Folge"},
    {"Invalid Unicode escape", "Ungültige Unicode-Escape-Folge"},
    {"Unpaired high surrogate", "Hohes Ersatzzeichen ohne Partner"},
    {"Invalid low surrogate", "Ungültiges tiefes Ersatzzeichen"},
    {"Unpaired low surrogate", "Tiefes Ersatzzeichen ohne Partner"},
    {"Expected object key", "Objektschlüssel erwartet"},
    {"Expected ':'", "':' erwartet"},
    {"Expected ','", "',' erwartet"},
    {"Duplicate JSON key", "Doppelter JSON-Schlüssel"},
    {"Trailing JSON content", "Weiterer Inhalt nach dem JSON-Dokument"},
    {"Expected JSON object", "JSON-Objekt erwartet"},
    {"Missing JSON field: {0}", "Fehlendes JSON-Feld: {0}"},
    {"Expected boolean", "Wahrheitswert erwartet"},
    {"Expected number", "Zahl erwartet"},
    {"Expected string", "Zeichenkette erwartet"},

    // The logic document and the organ's logic.
    {"logic.json cannot be compiled: <0>", "logic.json kann nicht übersetzt werden: <0>"},
    {"logic.json cannot be compiled", "logic.json kann nicht übersetzt werden"},
    {"logic.json plays no pipe of the loaded ranks: check that organjson= and logicjson= belong to the same organ",
     "logic.json spielt keine Pfeife der geladenen Pfeifenreihen: bitte prüfen, ob organjson= und logicjson= zur "
     "selben Orgel gehören"},
    {"logic.json lacks the stop switch property {0}", "logic.json fehlt die Registerschalter-Eigenschaft {0}"},
    {"logic.json lacks the key property {0}", "logic.json fehlt die Tasten-Eigenschaft {0}"},
    {"Unsupported format (expected sonnarius-organ-logic)",
     "Nicht unterstütztes Format (erwartet sonnarius-organ-logic)"},
    {"Unsupported logic schemaVersion (this player reads 1)",
     "Nicht unterstützte schemaVersion der Logik (dieses Programm liest 1)"},
    {"the swell pedal's property is missing in logic.json: {0}. Export logic.json again from the designer.",
     "Die Eigenschaft des Schwellpedals fehlt in logic.json: {0}. Bitte logic.json erneut aus dem Designer "
     "exportieren."},
    {"Sampled tremulant logic missing; export organ.json and logic.json together from Harmovane",
     "Die Logik der gesampelten Tremulanten fehlt; bitte organ.json und logic.json gemeinsam aus Harmovane "
     "exportieren"},
    {"Sampled tremulants require the exported Tractura definition",
     "Gesampelte Tremulanten brauchen die exportierte Logikdefinition"},
    {"Unknown property: {0}", "Unbekannte Eigenschaft: {0}"},
    {"Unknown analog property: {0}", "Unbekannte analoge Eigenschaft: {0}"},

    // The designer's live link.
    {"Live Designer server: <0>", "Designer-Verbindung: <0>"},
    {"Already running", "läuft bereits"},
    {"Port must be nonzero", "der Port darf nicht 0 sein"},
    {"Socket creation failed", "der Socket kann nicht angelegt werden"},
    {"Live control port already in use", "der Port der Designer-Verbindung ist schon belegt"},
    {"Live control port {0} cannot be used: <1>", "der Port {0} der Designer-Verbindung ist nicht nutzbar: <1>"},

    // The voicing's files.
    {"Voicing not loaded; the settings so far stay.\n{0}: <1>",
     "Voicing nicht geladen. Bisherige Einstellungen bleiben erhalten.\n{0}: <1>"},
    // A registration profile a window loads (the setter's, the crescendo's, the combinations').
    {"Registration profile not loaded; the registration so far stays.\n{0}: <1>",
     "Registrierungsprofil nicht geladen. Die bisherige Belegung bleibt erhalten.\n{0}: <1>"},
    {"Wrong format", "Falsches Format"},
    {"Voicing profile lacks a verifiable sampleset identity (schema 2 required)",
     "Dem Voicing-Profil fehlt eine prüfbare Kennung des Samplesets (Schema 2 nötig)"},
    {"Voicing profile belongs to a different sampleset", "Das Voicing-Profil gehört zu einem anderen Sampleset"},
    {"Unknown pipe in profile", "Unbekannte Pfeife im Profil"},
    {"Invalid pitch or gain in profile", "Ungültige Tonhöhe oder Verstärkung im Profil"},
    {"Invalid value range", "Ungültiger Wertebereich"},
    {"Cannot open registration profile", "Das Profil kann nicht geöffnet werden"},
    {"cannot open: <0>", "kann nicht geöffnet werden: <0>"},
    {"cannot read: <0>", "kann nicht gelesen werden: <0>"},
    {"larger than [0] bytes", "größer als [0] Bytes"},
    {"not a regular file (<0>)", "keine reguläre Datei (<0>)"},
    {"The voicing file could not be saved.", "Voicing-Datei konnte nicht gespeichert werden."},
    {"The voicing file could not be saved.\n{0}: <1>", "Voicing-Datei konnte nicht gespeichert werden.\n{0}: <1>"},
    {"Cannot create profile folder {0} (<1>)", "Der Profilordner {0} kann nicht angelegt werden (<1>)"},
    {"Cannot read the profile it replaces, {0} (<1>)", "Das Profil, das ersetzt würde, ist nicht lesbar: {0} (<1>)"},
    {"Cannot set aside the unusable profile {0} (<1>)",
     "Das unbrauchbare Profil {0} kann nicht beiseitegelegt werden (<1>)"},
    {"Cannot open temporary profile (<0>)", "Die temporäre Profildatei kann nicht angelegt werden (<0>)"},
    {"Incomplete write (<0>)", "Unvollständig geschrieben (<0>)"},
    {"Atomic profile replacement failed (<0>)", "Das Profil konnte nicht ersetzt werden (<0>)"},
    {"Voicing", "Voicing"},

    // A sample that cannot be loaded: what failed, then where.
    {"Sample error: <0>\nRegister: {1} | Perspective: {2} | Note: {3} | Layer: {4}\nFile: {5}",
     "Sample-Fehler: <0>\nRegister: {1} | Perspektive: {2} | Note: {3} | Schicht: {4}\nDatei: {5}"},
    {"the recording {0} is <1>, not a regular file", "die Aufnahme {0} ist <1>, keine reguläre Datei"},
    {"Mixed sample rates are not supported: {0} is recorded at [1] Hz, the recordings loaded before it at [2] Hz",
     "Gemischte Abtastraten werden nicht unterstützt: {0} ist mit [1] Hz aufgenommen, die zuvor geladenen Aufnahmen "
     "mit [2] Hz"},
    {"cannot open: {0} (<1>)", "kann nicht geöffnet werden: {0} (<1>)"},
    {"Cannot open main recording {0}: <1>", "Die Hauptaufnahme {0} kann nicht geöffnet werden: <1>"},
    {"Cannot open release {0}: <1>", "Die Ausklangaufnahme {0} kann nicht geöffnet werden: <1>"},
    {"cannot open {0}: <1>", "{0} kann nicht geöffnet werden: <1>"},

    // The setter, the crescendo and the combinations: what their windows' status lines say.
    {"Setter not configured", "Setzer nicht eingerichtet"},
    {"Setter command failed", "Setzerbefehl fehlgeschlagen"},
    {"Setter profile missing", "Setzerprofil fehlt"},
    {"Setter already loaded", "Setzer bereits geladen"},
    {"Setter batch could not be applied", "Die Setzerkombination konnte nicht angewendet werden"},
    {"Master Cancel batch could not be applied", "„Alle Register ab“ konnte nicht angewendet werden"},
    {"Unknown piston: {0}", "Unbekannter Piston: {0}"},
    {"Unknown divisional manual", "Unbekanntes Manual"},
    {"Invalid divisional manual ID", "Ungültige Manualkennung"},
    {"Invalid Setter template sizes or organId", "Ungültige Größen der Setzervorlage oder ungültige organId"},
    {"Cannot read {0}", "{0} kann nicht gelesen werden"},
    {"Unsupported setter profile format", "Nicht unterstütztes Format des Setzerprofils"},
    {"Setter profile belongs to another organ", "Das Setzerprofil gehört zu einer anderen Orgel"},
    {"Duplicate sequence slot", "Doppelter Platz in der Sequenz"},
    {"Invalid or duplicate general piston", "Ungültiger oder doppelter Generalpiston"},
    {"Invalid or duplicate divisional piston", "Ungültiger oder doppelter Manualpiston"},
    {"Invalid profile index", "Ungültiger Index im Profil"},
    {"Combination must be a JSON object", "Eine Kombination muss ein JSON-Objekt sein"},
    {"Combination member name is not valid UTF-8", "Ein Name in einer Kombination ist kein gültiges UTF-8"},
    {"Wrong organ or unsupported crescendo profile", "Falsche Orgel oder nicht unterstütztes Crescendo-Profil"},
    {"Unsupported or missing crescendo definition", "Crescendo-Definition fehlt oder wird nicht unterstützt"},
    {"Crescendo step count differs", "Die Stufenzahl des Crescendos weicht ab"},
    {"Crescendo inputs disappeared", "Die Eingänge des Crescendos sind verschwunden"},
    {"Failed to apply crescendo properties", "Die Crescendo-Eigenschaften konnten nicht gesetzt werden"},
    {"Invalid crescendo cell", "Ungültiges Crescendo-Feld"},
    {"Missing thresholds", "Schwellwerte fehlen"},
    {"Crescendo controls missing: {0}", "Bedienelemente des Crescendos fehlen: {0}"},
    {"Duplicate crescendo member {0}", "Doppeltes Crescendo-Mitglied {0}"},
    {"Invalid stage for {0}", "Ungültige Stufe für {0}"},
    {"Missing crescendo path {0}", "Fehlender Crescendo-Pfad {0}"},
    {"Missing selected state: {0}", "Fehlender Schaltzustand: {0}"},
    {"Missing writable crescendo property: {0}", "Fehlende beschreibbare Crescendo-Eigenschaft: {0}"},
    {"Visible crescendo needs writable selected property: {0}",
     "Ein sichtbares Crescendo braucht eine beschreibbare Schalteigenschaft: {0}"},
    {"Romantic: invalid profile or organ", "Kombinationen: ungültiges Profil oder andere Orgel"},
    {"Romantic: invalid program value: {0}", "Kombinationen: ungültiger Programmwert: {0}"},
    {"Romantic: profile apply failed", "Kombinationen: das Profil konnte nicht angewendet werden"},
    {"Romantic: profile programs missing", "Kombinationen: die Programme des Profils fehlen"},
    {"Cannot apply factory program of the combination", "Die Werkseinstellung der Kombination ist nicht anwendbar"},
    {"Cannot apply factory programs", "Die Werkseinstellungen sind nicht anwendbar"},
    {"Cannot press romantic_cancel.pressed", "Auslöser nicht bedienbar (romantic_cancel.pressed)"},
    {"Cannot press {0}", "{0} kann nicht gedrückt werden"},
    {"Cannot toggle {0}", "{0} kann nicht umgeschaltet werden"},
    {"Missing combination control", "Bedienelement der Kombination fehlt"},
    {"Missing combo entity: {0}", "Fehlendes Kombinationselement: {0}"},
    {"Missing program switch {0}", "Fehlender Programmschalter {0}"},
    {"Crescendo initialization: <0>. Export the logic.json again from the updated Designer.",
     "Das Crescendo kann nicht eingerichtet werden: <0>. Bitte logic.json erneut aus dem aktualisierten Designer "
     "exportieren."},
    {"Historical combinations: <0>. Export logic.json again from the updated Designer.",
     "Die historischen Kombinationen können nicht eingerichtet werden: <0>. Bitte logic.json erneut aus dem "
     "aktualisierten Designer exportieren."},
    {"Setter initialization failed: <0>", "Der Setzer kann nicht eingerichtet werden: <0>"},
    {"crescendo: steps must be 1..128", "Crescendo: die Stufenzahl muss 1 bis 128 sein"},
    {"crescendo: mode must be blind or visible", "Crescendo: der Modus muss „blind“ oder „visible“ sein"},
    {"crescendo: organ.id missing", "Crescendo: organ.id fehlt"},
    {"crescendo: control paths must not be empty", "Crescendo: die Steuerpfade dürfen nicht leer sein"},
    {"Romantic: no combinations", "Kombinationen: keine Kombinationen"},
    {"Romantic: too many combinations", "Kombinationen: zu viele Kombinationen"},
    {"Romantic: missing organ.id", "Kombinationen: organ.id fehlt"},
    {"Romantic: invalid switch ID", "Kombinationen: ungültige Schalterkennung"},
    {"Romantic: invalid combination id: {0}", "Kombinationen: ungültige Kennung einer Kombination: {0}"},
    {"Romantic: duplicate combo {0}", "Kombinationen: doppelte Kombination {0}"},
    {"Organ ID missing from organ.json", "Die Orgelkennung fehlt in organ.json"},
    {"Crescendo: <0>", "Crescendo: <0>"},
    {"Crescendo command: <0>", "Crescendo-Befehl: <0>"},
    {"Crescendo after setter: <0>", "Crescendo nach dem Setzer: <0>"},
    {"Historical combinations: <0>", "Historische Kombinationen: <0>"},
    {"The setter profile was saved, but the last-profile file was not: <0>",
     "Das Setzerprofil wurde gespeichert, die Datei mit dem zuletzt benutzten Profil aber nicht: <0>"},

    // The load-test host: the series' phases and ends, as its banner and the status line show them.
    {"starting", "Start"},
    {"applying configuration", "Konfiguration wird angewendet"},
    {"settling", "Einschwingen"},
    {"restoring configuration", "Konfiguration wird wiederhergestellt"},
    {"configuration failed", "Konfiguration fehlgeschlagen"},
    {"draining release tails", "Ausklänge laufen aus"},
    {"playing", "Spielen"},
    {"reconfiguring", "Neu konfigurieren"},
    {"finished on request", "auf Anforderung beendet"},
    {"run done", "Lauf beendet"},
    {"pause", "Pause"},
    {"next ramp speed", "nächstes Tempo der Rampe"},
    {"triple passed", "Dreifachlauf bestanden"},
    {"triple failed", "Dreifachlauf nicht bestanden"},
    {"next configuration", "nächste Konfiguration"},
    {"series finished", "Messreihe beendet"},
    {"FAILED: <0>", "FEHLGESCHLAGEN: <0>"},
    {"configuration failed: <0>", "Konfiguration fehlgeschlagen: <0>"},
    {"not played: <0>", "nicht gespielt: <0>"},
    {"file cache flush required but failed: <0>", "das Leeren des Dateicaches war nötig, schlug aber fehl: <0>"},
    {"the exchange with the launcher failed: <0>", "der Austausch mit dem Lasttest-Programm schlug fehl: <0>"},
    {"audio dropouts at [0] voices (<1>)", "Audio-Aussetzer bei [0] Stimmen (<1>)"},
    {"stream misses at [0] voices (<1>)", "fehlende Streaming-Daten bei [0] Stimmen (<1>)"},
    {"overload at [0] voices (<1>)", "Überlast bei [0] Stimmen (<1>)"},
    {"failed at [0] voices (<1>)", "fehlgeschlagen bei [0] Stimmen (<1>)"},
    {"failed at [0] voices", "fehlgeschlagen bei [0] Stimmen"},
    {"no key sounded ([0] key presses)", "keine Taste erklang ([0] Tastenanschläge)"},
    {"no run passed", "kein Lauf bestanden"},
    {"no callbacks recorded", "keine Audio-Callbacks aufgezeichnet"},
    {"drain timeout (tails did not finish)", "Ausklingzeit überschritten (Nachklänge endeten nicht)"},
    {"ended by a quit request", "durch eine Beenden-Anforderung beendet"},

    // Texts that begin with a name: read last, so that a name never takes in the words of a text that
    // a pair above reads whole.
    {"{0} / [1] Hz / [2] frames", "{0} / [1] Hz / [2] Frames"},
    {"[0] sample files changed since the save", "[0] Sample-Dateien seit dem Speichern geändert"},
    {"[0] page(s) it lacked", "[0] fehlende Seite(n)"},
    {"{0}: not a regular file (<1>)", "{0}: keine reguläre Datei (<1>)"},
    {"{0}: system error {1} (<2>)", "{0}: Systemfehler {1} (<2>)"},
    {"{0} is <1>, not a folder", "{0} ist <1>, kein Ordner"},
    {"{0} cannot be looked at: <1>", "{0} kann nicht geprüft werden: <1>"},
    {"{0} cannot be made: <1>", "{0} kann nicht angelegt werden: <1>"},
    {"{0} output (ALSA 16-bit): <1>", "{0}-Ausgabe (ALSA 16 Bit): <1>"},

    // What of a piece's notes cannot play (notes/note_verdict): the verdict's frame with each count
    // of its reasons, most first (a reason begins with a count, and a reason's pair would read the
    // rest of a longer verdict as its count), then each reason.
    {"{0}: it has no notes; the piece plays nothing", "{0}: das Stück hat keine Noten und spielt nichts"},
    {"{0}: its one note cannot play: <1>; the piece plays nothing",
     "{0}: seine einzige Note kann nicht spielen: <1>; das Stück spielt nichts"},
    {"{0}: its one note cannot play: <1>", "{0}: seine einzige Note kann nicht spielen: <1>"},
    {"{0}: [1] of its [2] notes cannot play: <3>; <4>; <5>; the piece plays nothing",
     "{0}: [1] seiner [2] Noten können nicht spielen: <3>; <4>; <5>; das Stück spielt nichts"},
    {"{0}: [1] of its [2] notes cannot play: <3>; <4>; the piece plays nothing",
     "{0}: [1] seiner [2] Noten können nicht spielen: <3>; <4>; das Stück spielt nichts"},
    {"{0}: [1] of its [2] notes cannot play: <3>; the piece plays nothing",
     "{0}: [1] seiner [2] Noten können nicht spielen: <3>; das Stück spielt nichts"},
    {"{0}: [1] of its [2] notes cannot play: <3>; <4>; <5>; <6>",
     "{0}: [1] seiner [2] Noten können nicht spielen: <3>; <4>; <5>; <6>"},
    {"{0}: [1] of its [2] notes cannot play: <3>; <4>; <5>",
     "{0}: [1] seiner [2] Noten können nicht spielen: <3>; <4>; <5>"},
    {"{0}: [1] of its [2] notes cannot play: <3>; <4>",
     "{0}: [1] seiner [2] Noten können nicht spielen: <3>; <4>"},
    {"{0}: [1] of its [2] notes cannot play: <3>",
     "{0}: [1] seiner [2] Noten können nicht spielen: <3>"},
    {"[0] on MIDI <1> reaches no manual (midimap= maps <2>)",
     "[0] Note erreicht kein Manual (MIDI-<1>, von midimap= belegt: <2>)"},
    {"[0] on MIDI <1> reach no manual (midimap= maps <2>)",
     "[0] Noten erreichen kein Manual (MIDI-<1>, von midimap= belegt: <2>)"},
    {"[0] lies outside every manual's compass {1} (<2>)", "[0] Note liegt außerhalb des Umfangs aller Manuale, {1} (<2>)"},
    {"[0] lie outside every manual's compass {1} (<2>)", "[0] Noten liegen außerhalb des Umfangs aller Manuale, {1} (<2>)"},
    {"[0] lies outside the keyboard's compass {1} (<2>)", "[0] Note liegt außerhalb des Umfangs der Tastatur, {1} (<2>)"},
    {"[0] lie outside the keyboard's compass {1} (<2>)", "[0] Noten liegen außerhalb des Umfangs der Tastatur, {1} (<2>)"},
    {"[0] lies outside the compass of its manual: <1>", "[0] Note liegt außerhalb des Umfangs ihres Manuals: <1>"},
    {"[0] lie outside the compass of their manual: <1>", "[0] Noten liegen außerhalb des Umfangs ihres Manuals: <1>"},
    {"<0> on MIDI channel {1} (<2>) and <3>", "<0> auf MIDI-Kanal {1} (<2>) und <3>"},
    {"<0> on MIDI channel {1} (<2>), <3>", "<0> auf MIDI-Kanal {1} (<2>), <3>"},
    {"<0> on MIDI channel {1} (<2>)", "<0> auf MIDI-Kanal {1} (<2>)"},
    {"[0] sounds only the organ's noises, as no stop is drawn",
     "[0] Note lässt nur die Geräusche der Orgel hören, da kein Register gezogen ist"},
    {"[0] sound only the organ's noises, as no stop is drawn",
     "[0] Noten lassen nur die Geräusche der Orgel hören, da kein Register gezogen ist"},

    // The channels, keys and compasses the verdict names: after every pair that a text beginning
    // with such a word ("channel count ...") belongs to.
    {"channels {0} and {1}", "Kanäle {0} und {1}"},
    {"channel {0}", "Kanal {0}"},
    {"no channel", "kein Kanal"},
    {"manuals {0} and {1} run {2} and {3}", "Manuale {0} und {1} reichen über {2} und {3}"},
    {"manual {0} runs {1}", "Manual {0} reicht über {1}"},
    {"keys {0} and more (<1>)", "Tasten {0} und weitere (<1>)"},
    {"keys {0} and {1} (<2>)", "Tasten {0} und {1} (<2>)"},
    {"keys {0} (<1>)", "Tasten {0} (<1>)"},
    {"key {0} (<1>)", "Taste {0} (<1>)"},
    {"keys {0} and more", "Tasten {0} und weitere"},
    {"keys {0} and {1}", "Tasten {0} und {1}"},
    {"keys {0}", "Tasten {0}"},
    {"key {0}", "Taste {0}"},
});

}  // namespace

// The span looks into the constant table itself, in the order in which sayWithTable searches it.
// The table lasts as long as the program, so a caller may keep the span; nothing is copied.
std::span<const WordPair> wordTable() { return kTable; }

// Separates a text that has words to look up from one that has none, such as "512" or an empty
// string. terminalWords, windowWords and hasWindowWords ask this first: without it a bare number
// would find no pair, and windowWords would wrap it in its notice about a missing German wording.
// One letter is enough, so "48000 Hz" counts because of its H.
bool hasLetter(std::string_view text) {
    // isalpha is undefined for the negative values a plain char can hold, hence the cast to
    // unsigned char. A byte from 0x80 up belongs to a multi-byte UTF-8 character and counts as a
    // letter whatever it encodes: "ü" is found without decoding and in whichever locale is set,
    // and a lone "…" counts as well.
    for (const char c : text)
        if (std::isalpha(static_cast<unsigned char>(c)) != 0 || static_cast<unsigned char>(c) >= 0x80) return true;
    // Reached by an empty text too, which its callers therefore hand back, or accept, as it is.
    return false;
}

namespace {

// The table's patterns, each side cut once.
struct ReadPair {
    // The entry at index p belongs to kTable[p]. sayWithTable uses one index for both, taking the
    // cut patterns from here and the uncut wording from the table, so the two must keep the same
    // order and length.
    TextPattern english;
    // Both sides are kept ready for matching because either can be the source. A text may arrive
    // in the language that is wanted already, or with a frame in one language around a message in
    // the other.
    TextPattern german;
};

// Whether the message placeholder `index` of `pattern` follows a label of capitals and a colon at
// the pattern's start ("FEHLER: <0>", "START FEHLGESCHLAGEN: <0>").
bool afterCapitalLabel(std::string_view pattern, std::size_t index) {
    // The closing bracket is part of what is searched for, so index 1 is not found in "<10>". The
    // angle brackets matter as well: "Audio: {0}" holds a plain argument and no "<0>", so its
    // argument is never treated as a sentence after a label.
    const std::string placeholder = "<" + std::to_string(index) + ">";
    // The first occurrence decides. For "START FEHLGESCHLAGEN: <0>" and index 0 this gives 22:
    // twenty characters of label, then the colon and the space.
    const std::size_t at = pattern.find(placeholder);
    // The test for at < 3 does two things. It keeps at - 2 from wrapping round below zero for a
    // pattern that opens with its message, such as "<0> (nach [1] Spielzeit)", and it asks for at
    // least one character of label before the colon, as ": <0>" would otherwise pass with an empty
    // one. It has to stand before the substr call, which the short circuit then skips.
    if (at == std::string_view::npos || at < 3 || pattern.substr(at - 2, 2) != ": ") return false;
    // The label may hold spaces, the capitals A to Z and the bytes of non-ASCII letters, which are
    // let through without a look at their case. "FEHLER" passes, and so does "ASIO" in "ASIO: <0>
    // (Maus)"; "Crescendo" fails at its first small letter and "SONNARIUS_REFERENCE_ANSWERS" at
    // its underscore, so what follows those two keeps the table's small letter.
    for (const char c : pattern.substr(0, at - 2))
        if (!(c == ' ' || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80)) return false;
    // Colon, space and label all fit, so the caller may treat the message at this place as the
    // start of a sentence.
    return true;
}

// A message said after such a label is a sentence of its own, and German begins it with a capital
// letter: "FEHLER: Der Audioserver …", though the same words stand in small letters inside another
// text. A first word that the English `source` (what the message was read from) holds too is a name
// kept in both languages ("midionly", "asioframes=512") and stays as it is, as does one with other
// signs than letters; of a message read from German words only an article or a pronoun is known to
// be no name.
std::string asSentence(std::string said, std::string_view source, bool fromEnglish) {
    // With no space in the text, find gives npos, the largest value of its type, and min turns
    // that into the length: a message of one word is its own first word.
    const std::size_t end = std::min(said.find(' '), said.size());
    // A view into said, not a copy. It holds as long as said is left alone, which is why the
    // letter is changed further down, after the last use of first.
    const std::string_view first = std::string_view(said).substr(0, end);
    // An empty message, or one that begins with a space, has no first word to judge. Leaving here
    // also guarantees that said[0] exists where the letter is changed.
    if (first.empty()) return said;
    // The word is checked byte by byte to its end, as one sign anywhere in it is enough to mark it
    // as something typed or named rather than a German word.
    for (std::size_t i = 0; i < first.size(); ++i) {
        const auto c = static_cast<unsigned char>(first[i]);
        // Letters are the two ASCII ranges and the bytes from 0x80 up, so umlauts do not
        // disqualify a word. A first word such as "asioframes=512", "logic.json" or "48.000" stops
        // here and is returned as it came, since a capital would misspell an option or a file
        // name.
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80)) return said;
    }
    // Read from German, the message offers no English text to compare with, so a name cannot be
    // told from a common word by finding it on both sides. The choice falls back on a short list
    // of words that open a sentence: "die Datei ist leer" is raised to "Die", while "midionly
    // braucht ..." stays small.
    if (!fromEnglish) {
        // Collects the comparisons of the loop below; it stays true once a word of the list has
        // matched.
        bool opener = false;
        // The comparison is with the whole first word and in small letters, so "einen" does not
        // match "ein", and a word that already has its capital matches nothing and is returned
        // unchanged, which is the wanted result for it too.
        for (const std::string_view word : {"der", "die", "das", "es", "sie", "ein", "eine", "kein", "keine", "dieses"})
            opener = opener || first == word;
        // Such a word may be a name, and a name with a wrong capital is worse than a sentence with
        // a small one, so it is left alone.
        if (!opener) return said;
    }
    // A name: the same word, whole, in what the message was read from.
    for (std::size_t at = fromEnglish ? source.find(first) : std::string_view::npos; at != std::string_view::npos;
         at = source.find(first, at + 1)) {
        // The found place must begin a word, at the very start of the source or after a space or
        // an opening bracket. The test at == 0 comes first so that source[at - 1] is not read
        // before the start. It keeps letters in the middle of an English word from passing as a
        // name, as "an" in "cannot" would.
        const bool startsWord = at == 0 || source[at - 1] == ' ' || source[at - 1] == '(';
        // The position just behind the found word, which may equal the length of the source.
        const std::size_t after = at + first.size();
        // The end must be a word's end too; the comparison with size() comes first, so
        // source[after] is read only inside the text. Example: "cannot write into /x: Permission
        // denied" becomes "in /x kann nicht ...". The first word "in" is found at the start of
        // "into", but the byte after it is "t", so it is no name and the sentence begins with
        // "In".
        const bool endsWord = after == source.size() || source[after] == ' ' || source[after] == ':' ||
                              source[after] == ',' || source[after] == ')';
        // Whole in both languages, hence a name. "midionly requires midibench=<MIDI file>" gives
        // "midionly braucht ...": the word stands at position 0 of the source with a space after
        // it, and the message keeps its small m. When a place fails, the search goes on one byte
        // further, so a later whole occurrence still counts.
        if (startsWord && endsWord) return said;
    }
    // Read as unsigned, since a UTF-8 lead byte such as 0xC3 would be negative in a signed char
    // and would not equal the constant below.
    const auto lead = static_cast<unsigned char>(said[0]);
    // A first letter that is a capital already matches neither branch, nor does a text that opens
    // with the quotation mark „, whose first byte is 0xE2; both are returned unchanged.
    if (lead >= 'a' && lead <= 'z') {
        // The letters of both cases lie in the same order in ASCII, so the offset from 'a' added
        // to 'A' gives the capital: "d" has offset 3 and becomes "D".
        said[0] = static_cast<char>(lead - 'a' + 'A');
    } else if (lead == 0xC3 && said.size() > 1) {
        // ä ö ü (U+00E4, U+00F6, U+00FC) to Ä Ö Ü (U+00C4, U+00D6, U+00DC).
        const auto second = static_cast<unsigned char>(said[1]);
        // In UTF-8 these letters share the lead byte 0xC3 and differ from their capitals by 0x20
        // in the second byte: ä is C3 A4 and Ä is C3 84. The three values are named one by one
        // because 0xC3 leads other characters as well, such as ß, which must not be shifted.
        if (second == 0xA4 || second == 0xB6 || second == 0xBC) said[1] = static_cast<char>(second - 0x20);
    }
    // By now the first word is neither a known opener left out nor a name, and its first letter
    // has been raised where it had a capital form listed here.
    return said;
}

// The other way: the first letter of a text small again (a sentence read back into the words the
// table holds in small letters).
std::string withSmallFirstLetter(std::string text) {
    // Without this, text[0] below would be read from a string that has no first character to
    // change.
    if (text.empty()) return text;
    // The first byte decides the branch, as in asSentence: an ASCII letter is one byte, an umlaut
    // is two.
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead >= 'A' && lead <= 'Z') {
        // The change is made without asking whether the word is a name or a noun, so "MIDI" would
        // become "mIDI". That does no harm because the caller treats the result as a trial and
        // drops it unless the table reads it.
        text[0] = static_cast<char>(lead - 'A' + 'a');
    } else if (lead == 0xC3 && text.size() > 1) {
        // The size test in the branch above guards this access; a string cut after its lead byte
        // is returned unchanged.
        const auto second = static_cast<unsigned char>(text[1]);
        // The reverse of the step in asSentence: Ä (C3 84), Ö (C3 96) and Ü (C3 9C) get 0x20 added
        // to the second byte, which gives ä (C3 A4), ö (C3 B6) and ü (C3 BC). The two lists of
        // byte values have to be changed together, or a sentence begun with a new letter could not
        // be read back.
        if (second == 0x84 || second == 0x96 || second == 0x9C) text[1] = static_cast<char>(second + 0x20);
    }
    return text;
}

// Gives out the cut patterns, made by the first call and unchanged afterwards. The returned
// reference holds for the rest of the program. The source texts in kTable are constants, present
// before code runs, so a first call from the initialisation of some static object finds them too.
const std::vector<ReadPair>& readTable() {
    // C++ runs the initialiser of a local static once even when several threads arrive together;
    // the others wait for it. That matters here because texts are translated from any thread
    // without a lock of this file's own. Should building throw, for want of memory for example,
    // the static stays unset and the next call tries again.
    static const std::vector<ReadPair> read = [] {
        std::vector<ReadPair> out;
        // The final size is known, so the vector does not have to grow and move patterns already
        // cut.
        out.reserve(kTable.size());
        // One entry per pair and in table order, with none skipped, which is what lets
        // sayWithTable use a single index for this vector and for kTable.
        for (const WordPair& pair : kTable) out.push_back({TextPattern(pair.english), TextPattern(pair.german)});
        return out;
    }();
    return read;
}

// Whether a German pattern of the table reads `text`.
bool readsAsGerman(std::string_view text) {
    // A plain search over the German sides in table order. The messages inside are not examined,
    // so the outer form alone decides: "FEHLER: xyz" is read by "FEHLER: <0>" although no pair
    // knows "xyz". asRead needs no more than this, since it merely asks which spelling of a first
    // letter the table holds.
    for (const ReadPair& pair : readTable()) {
        // Needed by match as a place for the cut-out parts; they are dropped here, as the answer
        // is yes or no.
        PatternArguments args;
        if (pair.german.match(text, args)) return true;
    }
    // Also the answer for an English text, unless a German side has a form that fits it.
    return false;
}

}  // namespace

// Finds the pair that reads the text, translates the parts cut out of it and puts them into the
// wanted side. Example to German: "ERROR: the audio server stopped" is read by "ERROR: <0>"; said
// gives "der Audioserver wurde beendet" for the message, the label makes it a sentence, and the
// result is "FEHLER: Der Audioserver wurde beendet". known can refuse a reading, said supplies the
// words. Both usually recurse, so a side made of nothing but a message placeholder would hand over
// the same text without end.
std::optional<std::string> sayWithTable(std::string_view text, Words to,
                                        const std::function<bool(std::string_view)>& known,
                                        const std::function<std::string(std::string_view)>& said) {
    // Fetched once per call; the nested calls made through known and said get the same vector,
    // which no one changes, so the reference stays good across the recursion.
    const std::vector<ReadPair>& read = readTable();
    // The first pair that fits wins, so a narrow pattern has to stand above a wide one that also
    // fits its texts. "cannot write into {0}: <1>" stands above "cannot write {0}: <1>": the other
    // way round, {0} would take in "into" along with the path, and known would not object, since
    // it is asked about messages and not about plain arguments. A new pair therefore needs a look
    // at the wider ones above it and the narrower ones below.
    for (std::size_t p = 0; p < kTable.size(); ++p) {
        // Chosen by the wanted language alone, not by the side that matched. A text that is in
        // this language already is thus rebuilt from its own pattern.
        const std::string_view target = to == Words::english ? kTable[p].english : kTable[p].german;
        // Both sides are tried, so frame and message may differ in language. To German, "FEHLER:
        // the audio server stopped" is read by the German side of its pair, its message is
        // translated on its own, and "FEHLER: Der Audioserver wurde beendet" comes out. English
        // goes first, which settles pairs with equal sides, such as "Audio: {0}": they count as
        // read from English.
        for (const TextPattern* source : {&read[p].english, &read[p].german}) {
            // Compares addresses, not wording, so the direction is clear even where both sides of
            // a pair read the same. It steers the number notation, the handling of capitals and
            // the search for names below.
            const bool fromEnglish = source == &read[p].english;
            // A message read from German words after a label of capitals was begun as a sentence
            // (asSentence): the table knows it in small letters.
            const auto asRead = [&](std::size_t i, std::string_view arg) {
                // An own copy, as the first letter may have to change while the argument itself
                // must stay what was matched.
                std::string message(arg);
                // Three conditions guard the change: the frame was German, its label made the
                // message a sentence, and the table does not read the message as it stands. The
                // last one keeps texts the table itself holds with a capital: in "FEHLER: Keine
                // Berechtigung" the message is read at once and goes on unchanged. The index i
                // names the same argument on both sides of a pair.
                if (!fromEnglish && afterCapitalLabel(kTable[p].german, i) && !readsAsGerman(message)) {
                    // For "FEHLER: Die Datei ist leer" the table has "die Datei ist leer", so the
                    // message is tried with a small d.
                    std::string small = withSmallFirstLetter(message);
                    // The small form is taken just when it helps. It then leads to the pair of
                    // "the file is empty", and the whole becomes "ERROR: the file is empty" in
                    // English.
                    if (readsAsGerman(small)) return small;
                }
                // Neither spelling is known, or no change was called for: the message goes on
                // exactly as it was cut out, so an unknown text is not altered on its way to the
                // caller.
                return message;
            };
            // Begun afresh for each side, so that nothing of a reading that failed is left among
            // the arguments of the next.
            PatternArguments args;
            // The function passed in is asked about the arguments of a reading before that reading
            // counts. With hasWindowWords as known, "ERROR: xyzzy" is refused because no pair
            // reads "xyzzy"; windowWords then calls again with a function that accepts everything
            // and gets "FEHLER: Meldung ohne deutsche Fassung: „xyzzy“". terminalWords accepts
            // everything from the start.
            const bool matched = source->match(text, args, [&](const PatternArguments& a) {
                // Messages alone are put to known; a path, a name or a quantity has no wording to
                // be found in the table. An empty message is passed over as well. The question is
                // asked about the text from asRead, the same one that said receives later, so a
                // message is not judged in one spelling and translated in another.
                for (std::size_t i = 0; i < a.size(); ++i)
                    if (source->message(i) && !a[i].empty() && !known(asRead(i, a[i]))) return false;
                // A pair without message placeholders comes straight here, so fixed texts such as
                // "rebuilt" are accepted without a call to known.
                return true;
            });
            // The other side of the pair and then the later pairs still get their turn, including
            // after a refusal by known.
            if (!matched) continue;
            // A quantity is written in the convention of the words it is said in.
            const auto number = [&](std::string_view arg) {
                // From English digits to German ones: "ASIO sample rate unavailable: organ=48000
                // device=44100" becomes "ASIO-Abtastrate nicht verfügbar: Orgel 48.000 Hz, Gerät
                // 44.100 Hz".
                if (fromEnglish && to == Words::german) return shownNumerals(arg, NumberStyle::german);
                // The way back. The style names the notation the argument is written in now, since
                // a dot in German groups thousands: the quantity in "15.718 Stimmen" is a count
                // above fifteen thousand, not a fraction.
                if (!fromEnglish && to == Words::english) return plainNumerals(arg, NumberStyle::german);
                // Source and target are the same language here, so the quantity is in the right
                // notation already and is kept as it is.
                return std::string(arg);
            };
            // The pattern of the side being written, matching target above. requotedArgument gets
            // it together with the source because the two sides can quote the same argument
            // differently, as in "{0}" against „{0}“.
            const TextPattern& into = to == Words::english ? read[p].english : read[p].german;
            // The entry at index i is the text for placeholder i of the target. The sides of a
            // pair therefore have to use the same numbers for the same things, though German may
            // set them in another order within the sentence.
            std::vector<std::string> filled;
            // The kind of placeholder in the source decides how a part is treated: <d> is
            // translated by said, [d] has its notation changed, {d} keeps its content out of both.
            // In "the JACK server runs at 44100 Hz; the organ needs 48000 Hz (... for example
            // "jackd -r 48000")" the rates become "44.100" and "48.000", while the 48000 in the
            // command is not regrouped, as it has to be typed that way. A pair must use the same
            // kind for a number on both sides.
            for (std::size_t i = 0; i < args.size(); ++i)
                filled.push_back(source->message(i)  ? said(asRead(i, args[i]))
                                 : source->number(i) ? number(args[i])
                                                     : requotedArgument(args[i], *source, into, i));
            // Runs after the messages have been translated, as it is the German first word that
            // may need the capital. asSentence also gets the argument as it was cut from the text,
            // because a name shows itself by standing in the source too: "ERROR: midionly requires
            // midibench=<MIDI file>" keeps its small m behind "FEHLER: ". English targets skip
            // this, so "ERROR: the file is empty" stays small.
            if (to == Words::german)
                for (std::size_t i = 0; i < args.size(); ++i)
                    if (source->message(i) && afterCapitalLabel(target, i)) filled[i] = asSentence(filled[i], args[i], fromEnglish);
            // The search ends with the first accepted reading; later pairs are not tried, even if
            // said could do no more than hand a nested message back unchanged.
            return formatText(target, filled);
        }
    }
    // No side of a pair fits, or known refused the readings that did. The empty result leaves the
    // fallback to the caller: terminalWords returns the text unchanged, hasWindowWords answers
    // false, and windowWords first tries again with less strict conditions and then quotes the
    // text.
    return std::nullopt;
}

}  // namespace sonnarius::base
