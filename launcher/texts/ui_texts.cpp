/*
 * Holds the numbered table of the launcher's interface and report texts and looks one up by number
 * and language. A text's number is its position in the table, so a text inserted or removed in the
 * middle would renumber all that follow, and callers would show the wrong words without a compile
 * error; a new text goes at the end, together with a raised kTextCount. tr returns the stored
 * pattern unfilled, and formatText puts the values in afterwards. languageCode makes the same
 * choice of language but does not read the table. Everything here is constant, so lookups need no
 * lock and no set-up call.
 */
#include "launcher/texts/ui_texts.h"

#include <array>
#include <utility>

namespace sonnarius::texts {
namespace {

using Entry = std::pair<std::string_view, std::string_view>;  // German, English

// Texts that would name another system's drivers or settings name what this system uses (JACK in
// the low-latency driver's role, ALSA for the shared and exclusive outputs, the system's own power
// settings). The privacy notice names the organisation the build was configured with ({1} of text
// 93); a build without one shows text 127 instead, and text 128 in place of the voucher (text 85): with
// nobody to collect results, nobody gives a voucher.
constexpr std::array<Entry, kTextCount> kTable{{
    {"Sonnarius Lasttest", "Sonnarius load test"},
    {"Datum", "Date"},
    {"Tester", "Tester"},
    {"Version", "Version"},
    {"Tool {0}, Engine {1}", "tool {0}, engine {1}"},
    {"Prozessor", "Processor"},
    {"{0} Kerne, {1} Threads", "{0} cores, {1} threads"},
    {"{0} Kerne (davon {1} Effizienzkerne), {2} Threads", "{0} cores ({1} efficiency cores), {2} threads"},
    {"Arbeitsspeicher", "Memory"},
    {"beim Start frei: {0} GB", "free at start: {0} GB"},
    // 10
    {"{0} Module", "{0} modules"},
    {"Laufwerk", "Drive"},
    {"{0} GiB frei", "{0} GiB free"},
    {"Betriebssystem", "Operating system"},
    {"Audiotreiber", "Audio driver"},
    {"Testdaten", "Test data"},
    {"Dauer", "Duration"},
    {"Ergebnisse", "Results"},
    {"Test", "Test"},
    {"Ergebnis", "Result"},
    // 20
    {"Status", "Status"},
    {"Test {0}", "Test {0}"},
    {"gemessen", "measured"},
    {"geschätzt", "estimated"},
    {"übersprungen", "skipped"},
    {"fehlgeschlagen", "failed"},
    {"abgebrochen", "aborted"},
    {"unbekannt", "unknown"},
    {"keine Angabe", "not specified"},
    {"zu wenig freier Arbeitsspeicher ({0} GB frei, {1} GB nötig)",
     "not enough free memory ({0} GB free, {1} GB needed)"},
    // 30
    {"zu wenig freier Platz auf {0} ({1} GiB frei, {2} GiB nötig)",
     "not enough free space on {0} ({1} GiB free, {2} GiB needed)"},
    {"vom Anwender abgebrochen", "cancelled by the user"},
    {"kein Audiogerät", "no audio device"},
    {"auf diesem Rechner nicht anwendbar", "not applicable on this computer"},
    {"Der Test benötigt etwa {0} GiB auf {1}.", "The test needs about {0} GiB on {1}."},
    {"Einige Tests werden übersprungen: {0}.", "Some tests will be skipped: {0}."},
    {"Sonnarius Lasttest", "Sonnarius load test"},
    {" (Simulation)", " (simulation)"},
    {"Willkommen", "Welcome"},
    {"Dieses Programm misst, wie leistungsfähig dieser Rechner für unsere Samplesets ist. Die Messung ist "
     "stumm und dauert je nach Hardware etwa 20 bis 40 Minuten.\r\n\r\nBitte schließen Sie vorher andere "
     "Programme und benutzen Sie den Rechner während des Tests nicht. Es wird nichts installiert. Für den "
     "Test wird eine temporäre Testdatei (2 bis 11 GiB, je nach Arbeitsspeicher und freiem Platz) angelegt und danach wieder "
     "gelöscht.",
     "This program measures how well this computer performs with our sample sets. The measurement is silent "
     "and takes about 20 to 40 minutes, depending on the hardware.\r\n\r\nPlease close other programs first "
     "and do not use the computer during the test. Nothing is installed. The test creates a temporary test "
     "file (2 to 11 GiB, depending on the memory and the free space) and deletes it afterwards."},
    // 40
    {"Ihr Name (freiwillig):", "Your name (optional):"},
    {"Der Name wird nur mitgesendet, wenn Sie die Ergebnisse am Ende einreichen.",
     "The name is only sent if you submit the results at the end."},
    {"Einstellungen", "Settings"},
    {"Audiogerät:", "Audio device:"},
    {"Kein Audiogerät gefunden.", "No audio device found."},
    {"Simulation (kein Gerät)", "Simulation (no device)"},
    {"Laufwerk für die Testdatei:", "Drive for the test file:"},
    {"{0} {1} – {2} GiB frei", "{0} {1} – {2} GiB free"},
    {"Erkannt: {0}", "Detected: {0}"},
    {"System", "System"},
    // 50
    {"Test läuft", "Test running"},
    {"Test {0} von {1}", "Test {0} of {1}"},
    {"{0} % erledigt", "{0} % done"},
    {"{0} min", "{0} min"},
    {"{0} s", "{0} s"},
    {"Test wirklich abbrechen? Die bisherigen Ergebnisse bleiben erhalten.",
     "Really cancel the test? The results so far are kept."},
    {"Der Test läuft noch. Test abbrechen und Programm beenden?",
     "The test is still running. Cancel the test and quit?"},
    {"Ergebnis", "Result"},
    {"Der Test ist abgeschlossen.", "The test is complete."},
    {"Der Test wurde abgebrochen.", "The test was cancelled."},
    // 60
    {"Simulation: Die Werte sind nicht gemessen, sondern erzeugt.",
     "Simulation: the values are generated, not measured."},
    {"Weiter", "Next"},
    {"Zurück", "Back"},
    {"Test starten", "Start test"},
    {"Abbrechen", "Cancel"},
    {"Speichern …", "Save …"},
    {"In Zwischenablage kopieren", "Copy to clipboard"},
    {"Einreichen", "Submit"},
    {"Beenden", "Quit"},
    {"Bericht (*.txt)", "Report (*.txt)"},
    // 70
    {"Gespeichert: {0} und {1}", "Saved: {0} and {1}"},
    {"Die Datei konnte nicht gespeichert werden.", "The file could not be saved."},
    {"Die Ergebnisse wurden in die Zwischenablage kopiert.", "The results were copied to the clipboard."},
    {"Die Ergebnisse werden an {0} gesendet: Hardwaredaten und Messwerte{1}. Rechnername und Benutzerdaten "
     "werden nicht übertragen.\r\n\r\nJetzt einreichen?",
     "The results will be sent to {0}: hardware data and measurements{1}. No computer name or user data is "
     "transmitted.\r\n\r\nSubmit now?"},
    {" sowie Ihr Name", " and your name"},
    {"Wird gesendet …", "Sending …"},
    {"Vielen Dank, Ihre Daten wurden entgegengenommen.", "Thank you, your data has been received."},
    {"Diese Daten wurden bereits entgegengenommen. Vielen Dank.", "This data has already been received. Thank you."},
    {"Zu viele Einreichungen. Bitte später erneut versuchen.", "Too many submissions. Please try again later."},
    {"Die Daten wurden vom Server abgelehnt ({0}). Bitte speichern Sie die Ergebnisse und senden Sie die Datei "
     "per E-Mail.",
     "The server rejected the data ({0}). Please save the results and send the file by e-mail."},
    // 80
    {"Der Server konnte die Daten nicht speichern. Bitte später erneut versuchen oder die Ergebnisse speichern.",
     "The server could not store the data. Please try again later or save the results."},
    {"Keine Verbindung zum Server ({0}). Bitte prüfen Sie die Internetverbindung oder speichern Sie die "
     "Ergebnisse.",
     "No connection to the server ({0}). Please check the internet connection or save the results."},
    {"Simulation: Einreichen ist nur an eine Testadresse (--submit-url) möglich.",
     "Simulation: submitting is only possible to a test address (--submit-url)."},
    {"Der Test konnte nicht vorbereitet werden ({0}). Bitte prüfen Sie den freien Platz auf dem gewählten "
     "Laufwerk.",
     "The test could not be prepared ({0}). Please check the free space on the selected drive."},
    {"Ihre E-Mail-Adresse (freiwillig):", "Your e-mail address (optional):"},
    {"Als Dankeschön erhalten Teilnehmer, die eine E-Mail-Adresse angeben und die Ergebnisse einreichen, einen "
     "Gutschein über 15 € für den Sonnarius-Shop (höchstens einer je Kunde). Die Adresse wird nur beim "
     "Einreichen mitgesendet und nur für den Gutschein verwendet (Menü Hilfe > Datenschutzhinweis).",
     "As a thank-you, participants who enter an e-mail address and submit the results receive a voucher worth "
     "15 € for the Sonnarius shop (at most one per customer). The address is only sent when you submit and is "
     "only used for the voucher (menu Help > Privacy notice)."},
    {"Bitte prüfen Sie die E-Mail-Adresse oder lassen Sie das Feld leer.",
     "Please check the e-mail address or leave the field empty."},
    {" sowie Ihre E-Mail-Adresse", " and your e-mail address"},
    {" sowie Ihr Name und Ihre E-Mail-Adresse", " and your name and e-mail address"},
    {"E-Mail", "E-mail"},
    // 90
    {"&Hilfe", "&Help"},
    {"&Datenschutzhinweis …", "&Privacy notice …"},
    {"Datenschutzhinweis", "Privacy notice"},
    {"Verantwortlich: {1}\n\n"
     "Was erfasst wird: Prozessor, Arbeitsspeicher, Laufwerksmodell, Betriebssystem, Name des Audiotreibers, "
     "Datum und die Messergebnisse. Rechnername, Benutzername und Ihre Dateien werden nicht erfasst.\n\n"
     "Wann etwas übertragen wird: nur wenn Sie „Einreichen“ wählen. Speichern und Zwischenablage bleiben auf "
     "Ihrem Rechner. Beim Einreichen wird Ihre IP-Adresse nur als täglich wechselnder, nicht umkehrbarer "
     "Prüfwert gespeichert (Schutz vor Mehrfacheinsendungen).\n\n"
     "Name und E-Mail-Adresse sind freiwillig. Der Name dient nur der Zuordnung der Ergebnisse, die "
     "E-Mail-Adresse nur dem Versand des Gutscheins (höchstens einer je Kunde).\n\n"
     "Zweck: Auswertung der Leistung unserer Samplesets auf unterschiedlichen Rechnern, um passende "
     "Voreinstellungen zu entwickeln. Rechtsgrundlage ist Ihre Einwilligung durch das Einreichen (Art. 6 Abs. 1 "
     "lit. a DSGVO); Sie können sie jederzeit mit Wirkung für die Zukunft widerrufen.\n\n"
     "Speicherdauer: Die Messergebnisse werden für Auswertungen gespeichert; die E-Mail-Adresse wird gelöscht, "
     "sobald sie für den Gutschein nicht mehr benötigt wird.\n\n"
     "Sie haben das Recht auf Auskunft, Berichtigung, Löschung, Einschränkung, Widerspruch und Beschwerde bei "
     "einer Aufsichtsbehörde. Weitere Informationen: {0}",
     "Controller: {1}\n\n"
     "What is collected: processor, memory, drive model, operating system, name of the audio driver, date and "
     "the measurement results. No computer name, user name or files of yours are collected.\n\n"
     "When anything is transmitted: only if you choose \"Submit\". Saving and the clipboard stay on your "
     "computer. On submission your IP address is only stored as a daily changing, irreversible check value "
     "(protection against repeated submissions).\n\n"
     "Name and e-mail address are optional. The name only serves to identify the results, the e-mail address "
     "only to send the voucher (at most one per customer).\n\n"
     "Purpose: evaluating the performance of our sample sets on different computers in order to develop "
     "suitable presets. The legal basis is your consent by submitting (Art. 6(1)(a) GDPR); you can withdraw it "
     "at any time with effect for the future.\n\n"
     "Storage period: the measurement results are kept for evaluation; the e-mail address is deleted as soon as "
     "it is no longer needed for the voucher.\n\n"
     "You have the right of access, rectification, erasure, restriction, objection and to lodge a complaint "
     "with a supervisory authority. More information: {0}"},
    {"Der Test dauert je nach Hardware 20 bis 40 Minuten. Bitte benutzen Sie den PC während des Tests möglichst "
     "nicht aktiv. Andere Programme und Eingaben verfälschen die Messung.",
     "The test takes 20 to 40 minutes, depending on the hardware. If possible, please do not actively use the "
     "computer during the test. Other programs and input distort the measurement."},
    {"JACK bringt die beste Leistung und ist klar zu bevorzugen. ALSA ist möglich, wenn kein JACK-Server läuft, "
     "liefert aber meist niedrigere Werte.",
     "JACK gives the best performance and is clearly preferred. ALSA is possible if no JACK server is running, "
     "but usually gives lower values."},
    {"Auf diesem Rechner läuft kein JACK-Server. Sie können mit ALSA messen; JACK wäre klar zu bevorzugen "
     "(z. B. ein JACK-Server auf Ihrem Audiogerät).",
     "No JACK server is running on this computer. You can measure with ALSA; JACK would be clearly preferable "
     "(e.g. a JACK server on your audio device)."},
    {"ALSA exklusiv", "ALSA exclusive"},
    {"ALSA gemeinsam", "ALSA shared"},
    {"Latenz (Millisekunden):", "Latency (milliseconds):"},
    // 100
    {"So viel Vorlauf darf die ALSA-Ausgabe haben. Wählen Sie den Wert, mit dem Sie spielen würden (Vorgabe "
     "20 ms); kleinere Werte ergeben ehrlich weniger Stimmen.",
     "This is the lead the ALSA output may have. Choose the value you would play with (default 20 ms); smaller "
     "values honestly give fewer voices."},
    {", Latenz {0} ms", ", latency {0} ms"},
    {"Bitte geben Sie eine Latenz zwischen {0} und {1} Millisekunden ein.",
     "Please enter a latency between {0} and {1} milliseconds."},
    {"Das Tool stellt diese Puffergröße für die JACK-Ausgabe ein: {0} Frames = {1} ms, für Test 7 die doppelte "
     "Größe {2} Frames = {3} ms (bei 48 kHz, ohne die Zusatzlatenz des Treibers). Wählen Sie den Puffer, mit "
     "dem Sie spielen würden; auf schwächeren Rechnern kann ein größerer Puffer mehr Stimmen ergeben.",
     "The tool sets this buffer size for the JACK output: {0} frames = {1} ms, for test 7 twice the size, {2} "
     "frames = {3} ms (at 48 kHz, without the driver's additional latency). Choose the buffer you would play "
     "with; on less powerful computers a larger buffer can give more voices."},
    {"JACK-Puffer:", "JACK buffer:"},
    {"{0} Frames ({1} ms)", "{0} frames ({1} ms)"},
    {"{0} Frames ({1} ms, Vorgabe)", "{0} frames ({1} ms, default)"},
    {"Das JACK-Audiogerät kann nicht mit {0} Hz arbeiten, der Abtastrate der Testdaten (es läuft derzeit mit "
     "{1} Hz). Bitte eine gemeinsame ALSA-Ausgabe wählen (das System rechnet die Abtastrate um) oder ein "
     "Audiogerät verwenden, das {0} Hz unterstützt.",
     "The JACK audio device cannot run at {0} Hz, the sample rate of the test data (it currently runs at {1} "
     "Hz). Select a shared ALSA output (the system converts the sample rate) or use an audio device that "
     "supports {0} Hz."},
    {"Der JACK-Server hat nicht auf {0} Hz umgeschaltet, die Abtastrate der Testdaten (er läuft mit {1} Hz). "
     "Bitte die Abtastrate des JACK-Servers auf {0} Hz einstellen und den Test erneut starten oder ALSA wählen.",
     "The JACK server did not switch to {0} Hz, the sample rate of the test data (it runs at {1} Hz). Set the "
     "JACK server's sample rate to {0} Hz and start the test again, or select ALSA."},
    {"Energiemodus", "Power mode"},
    // 110
    {"Energiesparen", "Energy saver"},
    {"Beste Energieeffizienz", "Best power efficiency"},
    {"Ausbalanciert", "Balanced"},
    {"Hohe Leistung", "High performance"},
    {"Beste Leistung", "Best performance"},
    {"Spielmodus", "Game mode"},
    {"Mixed Reality", "Mixed reality"},
    {", Netzbetrieb", ", plugged in"},
    {", Akkubetrieb", ", on battery"},
    {" (am Ende: {0})", " (at the end: {0})"},
    // 120
    {"Das System läuft im Energiemodus „{0}“. Damit fallen die Ergebnisse deutlich zu niedrig aus. Bitte "
     "stellen Sie vor dem Test in den Energieeinstellungen des Systems den Energiemodus „Beste Leistung“ ein.",
     "The system is in the power mode “{0}”. The results will be clearly too low. Before the test, please set "
     "the power mode to “Best performance” in the system's power settings."},
    {"Das System läuft im Energiemodus „{0}“. Für die besten Werte stellen Sie bitte vor dem Test in den "
     "Energieeinstellungen des Systems den Energiemodus „Beste Leistung“ ein.",
     "The system is in the power mode “{0}”. For the best values, please set the power mode to “Best "
     "performance” in the system's power settings before the test."},
    {"Der Rechner läuft am Akku. Bitte schließen Sie für den Test das Netzteil an; im Akkubetrieb bremst das "
     "System den Prozessor.",
     "The computer is running on battery. Please connect the power supply for the test; on battery the system "
     "slows the processor down."},
    {"{0}\r\n\r\nTrotzdem starten?", "{0}\r\n\r\nStart anyway?"},
    {"Die in dieses Programm eingebauten Testdaten sind beschädigt ({0}). Bitte installieren Sie das Programm "
     "neu.",
     "The test data built into this program is damaged ({0}). Please install the program again."},
    {"Einreichen ist aus: Es ist kein Ergebnisserver angegeben (--submit-url).",
     "Submitting is off: no results server is given (--submit-url)."},
    {"Bereits eingereicht.", "Already submitted."},
    {"Dieser Build hat keinen Betreiber: Er nennt keine Organisation, die Ergebnisse sammelt, und reicht nichts "
     "ein, solange Sie nicht selbst die Adresse eines Ergebnisservers angeben (--submit-url oder SubmitUrl in "
     "settings.ini). Wer einen solchen Server betreibt, ist für die Daten verantwortlich, die er dort "
     "empfängt.\n\n"
     "Was ein Einreichen übertragen würde: Prozessor, Arbeitsspeicher, Laufwerksmodell, Betriebssystem, Name "
     "des Audiotreibers, Datum und die Messergebnisse, dazu Name und E-Mail-Adresse, wenn Sie sie angeben. "
     "Rechnername, Benutzername und Ihre Dateien werden nicht erfasst. Speichern und Zwischenablage bleiben auf "
     "Ihrem Rechner.",
     "This build has no operator: it names no organisation that collects results, and it submits nothing "
     "unless you give a results server's address yourself (--submit-url, or SubmitUrl in settings.ini). "
     "Whoever runs such a server is responsible for the data it receives.\n\n"
     "What a submission would send: processor, memory, drive model, operating system, name of the audio "
     "driver, date and the measurement results, and your name and e-mail address if you enter them. No "
     "computer name, user name or files of yours are collected. Saving and the clipboard stay on your "
     "computer."},
    // 128
    {"Die Adresse wird nur mitgesendet, wenn Sie die Ergebnisse an einen Ergebnisserver einreichen, den Sie "
     "selbst angeben (Menü Hilfe > Datenschutzhinweis).",
     "The address is only sent if you submit the results to a results server you name yourself (menu Help > "
     "Privacy notice)."},
    {"{0} Frames ({1} ms, Periode des JACK-Servers)", "{0} frames ({1} ms, the JACK server's period)"},
    // 130
    {"{0} Frames ({1} ms, Vorgabe und Periode des JACK-Servers)",
     "{0} frames ({1} ms, default and the JACK server's period)"},
    {"Der JACK-Server läuft mit {0} Frames. Der Test stellt seine Periode für die Messungen auf {1} Frames (Test 7: "
     "{2} Frames) und am Ende wieder auf {0} Frames.",
     "The JACK server runs at {0} frames. The test sets its period to {1} frames for the measurements (test 7: "
     "{2} frames) and back to {0} frames at the end."},
    {"Der JACK-Server läuft mit {0} Frames, dem Puffer des Tests; nur für Test 7 stellt der Test seine Periode auf "
     "{1} Frames und danach wieder auf {0} Frames.",
     "The JACK server runs at {0} frames, the test's buffer; only for test 7 does the test set its period to {1} "
     "frames, and back to {0} frames afterwards."},
    {"Der Test kann jetzt nicht starten: {0}.", "The test cannot start now: {0}."},
    {"Das zuletzt gewählte Laufwerk {0} wird jetzt nicht angeboten; der Test nutzt {1}. Die Einstellung bleibt {0}, "
     "bis Sie ein anderes Laufwerk wählen.",
     "The drive chosen last time, {0}, is not offered now; the test uses {1}. The setting stays {0} until you "
     "choose another drive."},
    // 135
    {"Das zuletzt gewählte Audiogerät {0} wird jetzt nicht angeboten; der Test nutzt {1}. Die Einstellung bleibt "
     "{0}, bis Sie ein anderes Gerät wählen.",
     "The audio device chosen last time, {0}, is not offered now; the test uses {1}. The setting stays {0} until "
     "you choose another device."},
    {"Dieses Programm misst, wie leistungsfähig dieser Rechner für unsere Samplesets ist. Dieser Lauf ist eine "
     "Simulation: Er misst diesen Rechner nicht, sondern erzeugt seine Werte, und dauert etwa {0}. {1}\r\n\r\nEs "
     "wird nichts installiert.",
     "This program measures how well this computer performs with our sample sets. This run is a simulation: it "
     "does not measure this computer but generates its values, and takes about {0}. {1}\r\n\r\nNothing is "
     "installed."},
    {"Die Simulation schreibt keine Testdatei.", "The simulation writes no test file."},
    {"Die Simulation legt eine Testdatei von {0} GiB an und löscht sie danach wieder.",
     "The simulation writes a test file of {0} GiB and deletes it afterwards."},
    {"Simulation: Der Test dauert etwa {0}; seine Werte werden erzeugt, nicht gemessen.",
     "Simulation: the test takes about {0}; its values are generated, not measured."},
    // 140
    {"erzeugt", "generated"},
    {"Die Datei konnte nicht gespeichert werden ({0}).", "The file could not be saved ({0})."},
}};

}  // namespace

// Gives the raw pattern, placeholders included: text 51 comes back as "Test {0} of {1}", and
// filling it with 3 and 9 makes "Test 3 of 9". The same number must mean the same value in both
// halves of a pair, though their order in the sentence is free; text 93 uses {1} before {0}, and
// text 107 uses {0} twice. Some texts are fragments with their own leading blank or comma, such as
// 74 and 101, because a pattern like 73 sets {1} directly against the word before it; trimming
// them would run words together.
std::string_view tr(Language language, unsigned id) {
    // kTextCount is also the table's size, so this is the exact bound: the last valid id is
    // kTextCount - 1. A negative number converted to unsigned becomes a very large one and ends
    // here too. The empty view has a null data(), unlike a view of a literal, so a caller should
    // go by its length and not treat data() as a C string. With more texts than kTextCount the
    // table does not compile; with fewer, the last ids pass this test and yield empty texts, which
    // look the same to the caller as an id out of range.
    if (id >= kTextCount) return {};
    // first is the German half and second the English one, as Entry orders them: id 22 gives
    // "gemessen" or "measured". A language value other than kGerman falls to English, so another
    // language added to Language would compile and show English until this choice and the pairs
    // are extended. The view refers to a literal with static lifetime and may be kept. Some words
    // stand at two numbers, such as 0 and 36 or 19 and 57; a change to one leaves the other as it
    // was, and each German text needs its English partner changed with it.
    return language == kGerman ? kTable[id].first : kTable[id].second;
}

// The two-letter ISO 639-1 code of the language. It splits as tr does, kGerman against everything
// else, so the code names the language in which the texts actually appear; a further language has
// to be added in both places together, or its texts and its code would disagree. The codes are
// fixed identifiers and not wording, which is why they stand here and not in the table, where they
// would be open to translation.
std::string_view languageCode(Language language) { return language == kGerman ? "de" : "en"; }

}  // namespace sonnarius::texts
