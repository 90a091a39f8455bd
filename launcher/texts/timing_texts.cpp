/*
 * Looks up the wording of the idle-baseline and real-time notes by TimingText id and language. The
 * enumerator's value is the row in a constant table of German and English pairs, so the enum in
 * the header and the rows here must keep the same order. What comes back is a pattern: its {0},
 * {1} and so on are still unfilled, and the caller supplies the values in the order the enum's
 * comments give. Some rows are whole sentences, others are fragments made to stand inside another
 * row.
 */
#include "launcher/texts/timing_texts.h"

#include <array>
#include <utility>

namespace sonnarius::texts {

namespace {

using TimingEntry = std::pair<std::string_view, std::string_view>;

// Rows follow TimingText one for one: realtimeOn has the value 7 and reads the eighth row, "ja"
// and "yes". The array's size comes from count, so one row too many does not compile, but a
// missing row does: the later rows move up by one and the last pair is left empty. A new
// enumerator therefore needs its row at the same position. Placeholders name an argument and not a
// place in the sentence: baselineLost says {1}, the frames, before {0}, the reason. Both languages
// must use the same numbers for the same values.
constexpr std::array<TimingEntry, static_cast<std::size_t>(TimingText::count)> kTimingTable{{
    {"begrenzt durch Audio-Aussetzer im Leerlauf", "limited by audio dropouts at idle"},
    {"Die Audioausgabe setzt schon ohne Last aus ({0} pro Minute bei {1} Frames): Die Ergebnisse sind dadurch "
     "begrenzt.",
     "The audio output drops periods with nothing playing ({0} per minute at {1} frames): the results are limited "
     "by it."},
    {"Audio ohne Last", "Audio at idle"},
    {"keine Aussetzer in {0} s bei {1} Frames", "no dropouts in {0} s at {1} frames"},
    {"{0} Aussetzer in {1} s ({2} pro Minute) bei {3} Frames – die Ergebnisse der Tests 4 bis 9 sind dadurch "
     "begrenzt",
     "{0} dropouts in {1} s ({2} per minute) at {3} frames – the figures of tests 4 to 9 are limited by them"},
    {"{0} bei {1} Frames – die Ergebnisse der Tests 4 bis 9 sind dadurch begrenzt",
     "{0} at {1} frames – the figures of tests 4 to 9 are limited by it"},
    {"Echtzeit", "Real-time"},
    {"ja", "yes"},
    {"nein – {0}; die Ergebnisse fallen dadurch niedriger aus und schwanken von Lauf zu Lauf",
     "no – {0}; the results are lower for it and vary from run to run"},
    {"dieser Benutzer darf keine Echtzeit-Priorität nutzen (RLIMIT_RTPRIO oder CAP_SYS_NICE erlauben sie)",
     "this user may not use real-time priorities (RLIMIT_RTPRIO or CAP_SYS_NICE allows them)"},
    {"der JACK-Server läuft ohne Echtzeit-Scheduling (ohne -R gestartet)",
     "the JACK server runs without real-time scheduling (started without -R)"},
    {"Der Test läuft ohne Echtzeit-Scheduling: {0}. Das System kann die Audio-Threads dann jederzeit "
     "unterbrechen; Aussetzer kommen früher, und die Ergebnisse fallen niedriger aus und schwanken von Lauf zu "
     "Lauf.",
     "The test will run without real-time scheduling: {0}. The system may then interrupt the audio threads at any "
     "time; dropouts come sooner, and the results come out lower and vary from run to run."},
    {"nicht gemessen: die Engine spielte nur {0} von etwa {1} Perioden in {2} s bei {3} Frames – sie war angehalten "
     "oder bekam keine Rechenzeit; ihre Aussetzer sind nicht die des Computers",
     "not measured: the engine played only {0} of about {1} periods in {2} s at {3} frames – it was stopped or got "
     "no processor time, so its dropouts are not the computer's"},
    {"{0} Aussetzer in den gespielten {1} s von {2} s (der Leerlauf endete vorzeitig: {3}) bei {4} Frames – die "
     "Ergebnisse der Tests 4 bis 9 sind dadurch begrenzt",
     "{0} dropouts in the {1} s played of {2} s (the idle run was cut short: {3}) at {4} frames – the figures of "
     "tests 4 to 9 are limited by them"},
    {"nicht gemessen: die Engine endete im Leerlauf bei {1} Frames ({0})",
     "not measured: the engine ended during the idle run at {1} frames ({0})"},
    {"nicht gemessen: die Engine für den Leerlauf bei {1} Frames startete nicht ({0})",
     "not measured: the engine of the idle run at {1} frames did not start ({0})"},
}};

}  // namespace

// The reasons realtimeNoRights and realtimeNoJackServer are looked up in a call of their own and
// go into {0} of realtimeOff or realtimeSetupNote. That is why they have no full stop, and why
// both lookups need the same language, or one sentence would mix the two. The view points at a
// string literal, so it stays valid for the whole run and nobody frees it.
std::string_view timingText(Language language, TimingText id) {
    // The enum's underlying type is unsigned, so the index can't be negative and one upper bound
    // is enough.
    const auto index = static_cast<std::size_t>(id);
    // count itself, 16, and values cast from beyond it give an empty view in place of a read past
    // the table.
    if (index >= kTimingTable.size()) return {};
    // Any language other than kGerman reads the English half of the pair.
    return language == kGerman ? kTimingTable[index].first : kTimingTable[index].second;
}

}  // namespace sonnarius::texts
