/*
 * Holds the wording of the load test's report and running page in German and English as constant
 * tables, and picks from them by test number or enum value. Plain lookups return views into string
 * literals, so a caller may keep the result without copying it. The functions that return
 * std::string fetch a template through the same lookup, format the values for the language and let
 * formatText fill the numbered placeholders. Status words come from tr's numbered texts instead.
 * No function here has to be called before another.
 */
#include "launcher/texts/result_texts.h"

#include <array>
#include <utility>

#include "launcher/texts/text_format.h"

namespace sonnarius::texts {

namespace {

using ResultEntry = std::pair<std::string_view, std::string_view>;  // German, English

// Tests 1 to 10 as launcher/procedure/test_numbering.h numbers them: the threads are the computer's
// logical processors, of which the worker counts of tests 4 to 6 are shares.
constexpr std::array<ResultEntry, 10> kTestNames{{
    {"Testdaten schreiben", "Writing the test data"},
    {"16-KiB-Blöcke lesen, 8 Threads", "Reading 16 KiB blocks, 8 threads"},
    {"256-KiB-Blöcke lesen, 4 Threads", "Reading 256 KiB blocks, 4 threads"},
    {"Polyphonie, etwa halbe Threadzahl", "Polyphony, about half the threads"},
    {"Polyphonie, etwa 4/5 der Threads", "Polyphony, about 4/5 of the threads"},
    {"Polyphonie, alle Threads", "Polyphony, all threads"},
    {"Polyphonie, doppelter Puffer", "Polyphony, doubled buffer"},
    {"Streaming vom Laufwerk", "Streaming from the drive"},
    {"Gehaltene Tasten", "Held keys"},
    {"Empfehlung", "Recommendation"},
}};

// One unit for every disk figure: MiB (2^20 bytes) per second, as the reads count them.
constexpr std::array<ResultEntry, 10> kTestUnits{{
    {"MiB/s", "MiB/s"},
    {"Lesezugriffe/s", "reads/s"},
    {"MiB/s", "MiB/s"},
    {"Stimmen", "voices"},
    {"Stimmen", "voices"},
    {"Stimmen", "voices"},
    {"Stimmen", "voices"},
    {"Stimmen", "voices"},
    {"Stimmen", "voices"},
    {"Stimmen", "voices"},
}};

// Row n belongs to the ResultText value n, so a new text must go in at the same position here and
// in the enum. The size is taken from count: a surplus row does not compile, but a missing one
// leaves the last row empty without any error. Both halves of a row use the same placeholder
// numbers, because one list of values fills either language. Rows that begin with a space are
// appended directly to a finished sentence.
constexpr std::array<ResultEntry, static_cast<std::size_t>(ResultText::count)> kResultTable{{
    {"Was", "What"},
    {"Einheit", "Unit"},
    {"So viel Orgel spielt dieser Rechner: etwa {0} Stereostimmen gleichzeitig ohne Aussetzer ({1} % der {2} "
     "Stimmen von Test {3}, mit {4} Render-Threads bei {5} Frames = {6} ms).",
     "How much organ this computer plays: about {0} stereo voices at once without dropouts ({1} % of the {2} "
     "voices of test {3}, with {4} render workers at {5} frames = {6} ms)."},
    {"So viel Orgel spielt dieser Rechner: mindestens {0} Stereostimmen gleichzeitig ohne Aussetzer ({1} % der "
     "{2} Stimmen von Test {3}, mit {4} Render-Threads bei {5} Frames = {6} ms); das Teststück bestand noch bei "
     "seiner höchsten Geschwindigkeit, die Grenze liegt also höher.",
     "How much organ this computer plays: at least {0} stereo voices at once without dropouts ({1} % of the {2} "
     "voices of test {3}, with {4} render workers at {5} frames = {6} ms); the test piece still passed at its "
     "fastest speed, so the limit lies higher."},
    {" Der Wert ist durch Audio-Aussetzer im Leerlauf begrenzt.",
     " The figure is limited by the audio dropouts at idle."},
    {"Wie viel Orgel dieser Rechner spielt, wurde nicht gemessen: {0}.",
     "How much organ this computer plays was not measured: {0}."},
    {"mindestens {0}", "at least {0}"},
    {"Untergrenze: das Teststück bestand bei seiner höchsten Geschwindigkeit mit einer Last von {0}",
     "lower bound: the test piece passed at its fastest speed with a load of {0}"},
    {"auf der dichteren Testorgel: jede Pfeifenreihe {0}-fach", "on the denser test organ: each rank {0} times"},
    {"begrenzt durch den Stimmenvorrat des Players ({0} Plätze): er war voll und Stimmen wurden gestohlen, der "
     "Prozessor schafft vielleicht mehr",
     "capped by the player's voice pool ({0} slots): it was full and voices were stolen, so the processor may play "
     "more"},
    {" Der Wert ist durch den Stimmenvorrat des Players ({0} Plätze) begrenzt, nicht durch den Prozessor.",
     " The figure is capped by the player's voice pool ({0} slots), not by the processor."},
    {"1 Lauf", "1 run"},
    {"{0} Läufe", "{0} runs"},
    {"Test {0} lief nicht: {1}", "test {0} did not run: {1}"},
    {"Tests {0} liefen nicht: {1}", "tests {0} did not run: {1}"},
    {"Der Test ist unvollständig: {0}", "The test is incomplete: {0}"},
    {"Unvollständig: {0}", "Incomplete: {0}"},
    {"Warten, bis der andere Lasttest auf diesem Laufwerk ({0}) endet, bisher {1}: zwei Tests zugleich auf einem "
     "Laufwerk messen einander mit",
     "Waiting for the other load test on this drive ({0}) to end, {1} so far: two tests at once on one drive "
     "measure each other"},
    {"Prozess {0}", "process {0}"},
    {"Prozess unbekannt", "process not known"},
    {"Simulation", "simulation"},
    {"(Test {0})", "(test {0})"},
}};

// The pair is ordered German, English; every language value other than kGerman gets the English
// half.
std::string_view pickLanguage(const ResultEntry& entry, Language language) {
    return language == kGerman ? entry.first : entry.second;
}

}  // namespace

std::string_view testName(Language language, std::int32_t test) {
    // The check runs on the signed number, before the cast below would turn 0 or a negative test
    // into a huge index.
    if (test < 1 || test > static_cast<std::int32_t>(kTestNames.size())) return {};
    // Tests count from 1 and the array from 0: test 6 reads index 5, "Polyphony, all threads".
    return pickLanguage(kTestNames[static_cast<std::size_t>(test - 1)], language);
}

// Uses the same numbering as testName but is bounded by its own table, so a test added to one
// table needs its row at the same place in the other.
std::string_view testUnit(Language language, std::int32_t test) {
    if (test < 1 || test > static_cast<std::int32_t>(kTestUnits.size())) return {};
    return pickLanguage(kTestUnits[static_cast<std::size_t>(test - 1)], language);
}

std::string_view resultText(Language language, ResultText id) {
    const auto index = static_cast<std::size_t>(id);
    // ResultText::count equals the table's size, so it yields the empty text like any larger value
    // cast to the enum.
    if (index >= kResultTable.size()) return {};
    return pickLanguage(kResultTable[index], language);
}

std::string_view statusText(Language language, std::int32_t status, bool measured, bool simulated) {
    switch (status) {
        // Simulated is tested first and wins over measured: a simulated test with both flags set
        // still reads as generated. The two flags matter for status 0 alone; the other statuses
        // ignore them.
        case 0: return tr(language, simulated ? kGenerated : measured ? 22u : 23u);
        case 1: return tr(language, 24);
        case 2: return tr(language, 25);
        case 3: return tr(language, 26);
        default: return {};
    }
}

std::string driveWaitText(std::int32_t holder, double waitedSeconds, Language language) {
    // A holder of 0 or below counts as unknown. The id goes through to_string rather than
    // formatGrouped, so process 4711 keeps its digits together. The view in the other branch is
    // turned into a string so that both branches have one type.
    const std::string who = holder > 0 ? formatText(resultText(language, ResultText::processKnown), {std::to_string(holder)})
                                       : std::string(resultText(language, ResultText::processUnknown));
    // A negative wait becomes 0, and so does NaN, because its comparison is false.
    const double waited = waitedSeconds > 0.0 ? waitedSeconds : 0.0;
    const std::string so = formatDuration(waited, 0, language);
    return formatText(resultText(language, ResultText::waitingForDrive), {who, so});
}

// Every note brings its own leading "; ", so the result can be put straight after a status word
// and needs no separator when it is empty. The notes are independent and keep a fixed order. With
// only rankCopies at 3 the English result is "; on the denser test organ: each rank 3 times".
std::string figureNotes(Language language, const FigureNotes& notes) {
    std::string text;
    if (notes.lowerBound)
        text += "; " + formatText(resultText(language, ResultText::lowerBoundStatus),
                                  {formatNumber(notes.fastestLoad, 2, language)});
    // One copy is the ordinary organ and gets no note; 0 is treated the same way.
    if (notes.rankCopies > 1)
        text +=
            "; " + formatText(resultText(language, ResultText::denserOrganStatus), {std::to_string(notes.rankCopies)});
    // The slot count is read only when the flag is set, so poolSlots may stay at 0 otherwise.
    if (notes.poolCapped)
        text += "; " + formatText(resultText(language, ResultText::poolCappedStatus),
                                  {formatGrouped(notes.poolSlots, language)});
    return text;
}

}  // namespace sonnarius::texts
