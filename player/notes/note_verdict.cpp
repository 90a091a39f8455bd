/*
 * Puts tallies into sentences for the user. judgeNotes (a whole piece) and liveNotesLine (live
 * input) both rely on unplayedReasons, which joins one clause per failing fate from the small text
 * helpers above it. The routes passed in must be the ones the tally was counted with, because the
 * clauses quote their channels and compasses. keysLeftHeldText stands apart and works from the
 * timed sequence. Channels are stored from 0 and printed from 1; key numbers are printed as
 * stored.
 */
#include "player/notes/note_verdict.h"

#include <vector>

#include "player/midifile/key_counters.h"

namespace sonnarius::notes {

namespace {

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

std::string plural(std::uint64_t count, const char* one, const char* many) { return count == 1 ? one : many; }

// "channel 10", "channels 2 and 3" (counted from 1), "no channel".
std::string channelsText(std::uint16_t bits) {
    std::vector<std::string> channels;
    for (std::size_t c = 0; c < kChannels; ++c)
        if ((bits >> c) & 1u) channels.push_back(std::to_string(c + 1));
    // Happens for routes in which no channel reaches a manual; the midimap= clause then says that
    // it maps no channel.
    if (channels.empty()) return "no channel";
    return plural(channels.size(), "channel ", "channels ") + listed(channels);
}

// The runs of a key set: "72..84", "20, 30 and 100"; past six runs the rest is left at "and more".
constexpr std::size_t kRunsNamed = 6;
// Counts all runs in `runs` but names only the first six. Eight single keys 1, 3, 5 up to 15 give
// "1, 3, 5, 7, 9, 11 and more", where "more" is simply the last item handed to listed().
std::string runsText(const std::bitset<kKeys>& keys, std::size_t& runs) {
    std::vector<std::string> items;
    runs = 0;
    for (std::size_t k = 0; k < kKeys; ++k) {
        if (!keys.test(k)) continue;
        std::size_t end = k;
        while (end + 1 < kKeys && keys.test(end + 1)) ++end;
        ++runs;
        if (items.size() < kRunsNamed)
            items.push_back(end == k ? std::to_string(k) : std::to_string(k) + ".." + std::to_string(end));
        // Continues from the end of the run; the loop's own step then passes to the key after it.
        // Without this, 72..84 would be followed by 73..84, 74..84 and so on.
        k = end;
    }
    if (runs > kRunsNamed) items.push_back("more");
    return listed(items);
}

std::string keysText(const std::bitset<kKeys>& keys) {
    std::size_t runs = 0;
    const std::string text = runsText(keys, runs);
    // Singular or plural follows the number of keys, not of runs: 72..84 is one run but reads
    // "keys 72..84".
    return (keys.count() == 1 ? "key " : "keys ") + text;
}

// The keys of compasses together, a run or runs in a row: "36..96", "36..67, 72..96" (numbers
// alone, the same in every language the words are said in).
std::string unionText(const std::vector<ManualCompass>& compasses) {
    // Collecting the keys in one set merges compasses that overlap or touch: 36..67 and 60..96
    // read "36..96". A compass with low above high adds nothing, and if no key is left the text is
    // "-". Bounds must lie in 0..127, since bitset::set throws beyond its size.
    std::bitset<kKeys> keys;
    for (const ManualCompass& m : compasses)
        for (std::int32_t k = m.low; k <= m.high; ++k) keys.set(static_cast<std::size_t>(k));
    std::string text;
    for (std::size_t k = 0; k < kKeys; ++k) {
        if (!keys.test(k)) continue;
        std::size_t end = k;
        while (end + 1 < kKeys && keys.test(end + 1)) ++end;
        text += (text.empty() ? "" : ", ") + (end == k ? std::to_string(k) : std::to_string(k) + ".." + std::to_string(end));
        k = end;
    }
    return text.empty() ? std::string("-") : text;
}

// "manual 1 runs 36..67", "manuals 2 and 3 run 36..60 and 36..96".
std::string compassesText(const std::vector<ManualCompass>& manuals) {
    // Ids and ranges are listed in the same order, so the second range belongs to the second
    // manual.
    std::vector<std::string> ids, ranges;
    for (const ManualCompass& m : manuals) {
        ids.push_back(std::to_string(m.manual));
        ranges.push_back(std::to_string(m.low) + ".." + std::to_string(m.high));
    }
    return plural(manuals.size(), "manual ", "manuals ") + listed(ids) + plural(manuals.size(), " runs ", " run ") +
           listed(ranges);
}

std::string outsideOwnText(const NoteTally& tally, const NoteRoutes& routes) {
    std::vector<std::string> parts;
    // Every channel plays the same manuals here, so the channel says nothing: the key sets are
    // merged and channel 0's compasses speak for all.
    if (!routes.byChannel()) {
        std::bitset<kKeys> keys;
        for (const auto& own : tally.outsideOwn) keys |= own;
        return keysText(keys) + " (" + compassesText(routes.playedBy(0)) + ")";
    }
    for (std::size_t c = 0; c < kChannels; ++c) {
        if (tally.outsideOwn[c].none()) continue;
        parts.push_back(keysText(tally.outsideOwn[c]) + " on MIDI channel " + std::to_string(c + 1) + " (" +
                        compassesText(routes.playedBy(static_cast<std::uint8_t>(c))) + ")");
    }
    return listed(parts);
}

}  // namespace

// The clauses follow the order in which fates are decided, and a fate with no notes adds none. Two
// notes on an unrouted channel 10 give "2 on MIDI channel 10 reach no manual (midimap= maps
// channels 1 and 2)"; further clauses follow after "; ".
std::string unplayedReasons(const NoteTally& tally, const NoteRoutes& routes) {
    std::vector<std::string> reasons;
    if (const std::uint64_t n = tally.count(NoteFate::noManual); n > 0)
        reasons.push_back(std::to_string(n) + " on MIDI " + channelsText(tally.unroutedChannels) +
                          plural(n, " reaches", " reach") + " no manual (midimap= maps " +
                          channelsText(routes.routedChannels()) + ")");
    if (const std::uint64_t n = tally.count(NoteFate::outsideEveryCompass); n > 0)
        reasons.push_back(std::to_string(n) + plural(n, " lies", " lie") + " outside " +
                          (routes.keyboardOnly() ? "the keyboard's" : "every manual's") + " compass " +
                          unionText(routes.every()) + " (" + keysText(tally.outsideEvery) + ")");
    if (const std::uint64_t n = tally.count(NoteFate::outsideManualCompass); n > 0)
        reasons.push_back(std::to_string(n) + plural(n, " lies", " lie") + " outside the compass of " +
                          plural(n, "its", "their") + " manual: " + outsideOwnText(tally, routes));
    // These notes count as unplayed, yet reached() includes them, so they alone never make
    // judgeNotes refuse a piece.
    if (const std::uint64_t n = tally.count(NoteFate::noStop); n > 0)
        reasons.push_back(std::to_string(n) + plural(n, " sounds", " sound") +
                          " only the organ's noises, as no stop is drawn");
    std::string text;
    for (const std::string& reason : reasons) text += (text.empty() ? "" : "; ") + reason;
    return text;
}

// Refuses a piece only when none of its notes reaches a manual within its compass. If 3 of 200
// notes fail, the text says so and `refused` stays false; an empty text means that every note
// plays.
NoteVerdict judgeNotes(std::string_view subject, const NoteTally& tally, const NoteRoutes& routes) {
    NoteVerdict verdict;
    verdict.refused = tally.playsNothing();
    // Must come before the test for unplayed notes: an empty tally has none of those either and
    // would be refused without a word of why.
    if (tally.notes == 0) {
        verdict.text = std::string(subject) + ": it has no notes; the piece plays nothing";
        return verdict;
    }
    const std::uint64_t unplayed = tally.unplayed();
    if (unplayed == 0) return verdict;
    // With a single note, getting this far means that this very note failed, so "1 of its 1 notes"
    // is avoided.
    verdict.text = std::string(subject) + ": " +
                   (tally.notes == 1 ? std::string("its one note")
                                     : std::to_string(unplayed) + " of its " + std::to_string(tally.notes) + " notes") +
                   " cannot play: " + unplayedReasons(tally, routes);
    if (verdict.refused) verdict.text += "; the piece plays nothing";
    return verdict;
}

// Gives the total even when it is 0, and adds reasons only if some notes failed. Unlike judgeNotes
// it passes no verdict.
std::string liveNotesLine(const NoteTally& tally, const NoteRoutes& routes) {
    std::string line = "midi notes: " + std::to_string(tally.notes);
    if (tally.unplayed() > 0)
        line += ", of which " + std::to_string(tally.unplayed()) + " could not play: " + unplayedReasons(tally, routes);
    return line;
}

// Returns an empty text when no key is left held. Otherwise it names the first eight keys in the
// order keysLeftHeld returns them, each with the presses and releases of the tracks listed for it.
std::string keysLeftHeldText(std::string_view subject, const midifile::MidiSequence& played) {
    constexpr std::size_t kKeysNamed = 8;
    const std::vector<midifile::KeyLeftHeld> left = midifile::keysLeftHeld(played);
    if (left.empty()) return {};
    const auto times = [](std::uint64_t n) { return std::to_string(n) + (n == 1 ? " time" : " times"); };
    std::string text(subject);
    for (std::size_t i = 0; i < left.size() && i < kKeysNamed; ++i) {
        const midifile::KeyLeftHeld& key = left[i];
        text += (i == 0 ? ": key " : "; key ") + std::to_string(key.note) + " on channel " +
                std::to_string(key.channel + 1) + " still held at the end: ";
        for (std::size_t t = 0; t < key.tracks.size(); ++t)
            text += (t == 0 ? "track " : ", track ") + std::to_string(key.tracks[t].track) + " pressed it " +
                    times(key.tracks[t].presses) + " and released it " + times(key.tracks[t].releases);
    }
    // Keeps the line short while still giving the full extent: with 11 keys left, eight are named
    // and "and 3 more keys" follows.
    if (left.size() > kKeysNamed)
        text += "; and " + std::to_string(left.size() - kKeysNamed) + " more keys still held at the end";
    return text;
}

}  // namespace sonnarius::notes
