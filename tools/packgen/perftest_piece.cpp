#include "tools/packgen/perftest_piece.h"

#include <algorithm>
#include <map>
#include <string>

#include "tools/writers/smf_writer.h"

namespace sonnarius::packgen {

namespace {

using writers::SmfTrack;

constexpr std::uint64_t kQuarter = kPiecePulsesPerQuarter;
constexpr std::uint64_t kEighth = kQuarter / 2;
constexpr std::uint64_t kSixteenth = kQuarter / 4;
constexpr std::uint64_t kBar = 4 * kQuarter;
constexpr int kBars = 32;
constexpr int kFinalBars = 2;
constexpr int kVelocity = 96;

// One harmony per bar, repeating every eight bars: C, a, F, G, e, a, d, G7 (pitch classes).
struct Harmony {
    int root;
    std::vector<int> tones;
};
const Harmony kHarmonies[8] = {{0, {0, 4, 7}},  {9, {9, 0, 4}},  {5, {5, 9, 0}},  {7, {7, 11, 2}},
                               {4, {4, 7, 11}}, {9, {9, 0, 4}},  {2, {2, 5, 9}},  {7, {7, 11, 2, 5}}};
const int kScale[7] = {0, 2, 4, 5, 7, 9, 11};

bool inHarmony(const Harmony& h, int key) {
    for (int t : h.tones)
        if (key % 12 == t) return true;
    return false;
}

// The chord tone nearest to `target`, the lower one on a tie.
int nearestTone(const Harmony& h, int target) {
    for (int d = 0; d < 12; ++d) {
        if (inHarmony(h, target - d)) return target - d;
        if (inHarmony(h, target + d)) return target + d;
    }
    return target;
}

// The next chord tone above `key`.
int toneAbove(const Harmony& h, int key) {
    do ++key;
    while (!inHarmony(h, key));
    return key;
}

// The scale tone `steps` degrees above (or below) `from`, which must be a scale tone.
int scaleStep(int from, int steps) {
    int degree = 0;
    for (int i = 0; i < 7; ++i)
        if (kScale[i] == from % 12) degree = i;
    const int index = degree + steps;
    const int octave = index >= 0 ? index / 7 : -((-index + 6) / 7);
    return (from / 12 + octave) * 12 + kScale[index - octave * 7];
}

// One voice's notes before they become events.
struct Voice {
    struct Note {
        int key;
        std::uint64_t on;
        std::uint64_t off;
    };
    int channel = 0;
    std::vector<Note> notes;

    void note(int key, std::uint64_t on, std::uint64_t length) { notes.push_back({key, on, on + length}); }
};

// A key struck again while its previous note still sounds ends that note first, so that no key
// is held twice on one channel; at one tick the note-offs come before the note-ons.
void emit(SmfTrack& track, Voice& voice) {
    std::stable_sort(voice.notes.begin(), voice.notes.end(),
                     [](const Voice::Note& a, const Voice::Note& b) { return a.on < b.on; });
    std::map<int, std::size_t> last;
    for (std::size_t i = 0; i < voice.notes.size(); ++i) {
        const auto it = last.find(voice.notes[i].key);
        if (it != last.end()) {
            Voice::Note& previous = voice.notes[it->second];
            previous.off = std::min(previous.off, voice.notes[i].on);
        }
        last[voice.notes[i].key] = i;
    }
    struct Event {
        std::uint64_t tick;
        bool on;
        int key;
    };
    std::vector<Event> events;
    for (const Voice::Note& n : voice.notes) {
        events.push_back({n.on, true, n.key});
        events.push_back({n.off, false, n.key});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.tick != b.tick ? a.tick < b.tick : (!a.on && b.on);
    });
    for (const Event& e : events) {
        if (e.on) {
            track.noteOn(e.tick, voice.channel, e.key, kVelocity);
        } else {
            track.noteOff(e.tick, voice.channel, e.key);
        }
    }
}

void meta(SmfTrack& track, std::uint8_t type, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> bytes{0xFF, type, static_cast<std::uint8_t>(data.size())};
    bytes.insert(bytes.end(), data.begin(), data.end());
    track.events.push_back({0, std::move(bytes)});
}

void name(SmfTrack& track, const std::string& text) { meta(track, 0x03, {text.begin(), text.end()}); }

// Legato quarters, runs of sixteenths, repeated notes and held halves, by turns.
void soprano(Voice& v, int bar, const Harmony& h) {
    const std::uint64_t start = bar * kBar;
    switch (bar % 4) {
        case 0: {
            int key = nearestTone(h, bar % 8 == 4 ? 74 : 77);
            for (int i = 0; i < 4; ++i, key = toneAbove(h, key))
                v.note(key, start + i * kQuarter, kQuarter + kSixteenth / 2);
            break;
        }
        case 1: {
            int key = nearestTone(h, 74);
            while (key % 12 != h.root) key = scaleStep(key, -1);  // the run starts on the root
            for (int i = 0; i < 16; ++i) {
                v.note(key, start + i * kSixteenth, kSixteenth + kSixteenth / 2);
                key = scaleStep(key, i < 9 ? 1 : -1);
            }
            break;
        }
        case 2: {
            const int key = nearestTone(h, 81);
            for (int i = 0; i < 8; ++i) v.note(key, start + i * kEighth, kEighth - kSixteenth / 2);
            break;
        }
        default:
            v.note(nearestTone(h, 84), start, 2 * kQuarter + kSixteenth);
            v.note(nearestTone(h, 88), start + 2 * kQuarter, 2 * kQuarter + kSixteenth);
    }
}

// Two thirds or sixths a bar, each held a little into the next.
void alto(Voice& v, int bar, const Harmony& h) {
    for (int half = 0; half < 2; ++half) {
        const std::uint64_t on = bar * kBar + half * 2 * kQuarter;
        const int low = nearestTone(h, 62 + 3 * half);
        v.note(low, on, 2 * kQuarter + kSixteenth);
        v.note(nearestTone(h, low + 4), on, 2 * kQuarter + kSixteenth);
    }
}

// Arpeggios in eighths, each note ringing on under the next.
void tenor(Voice& v, int bar, const Harmony& h) {
    int key = nearestTone(h, 48 + (bar % 3) * 2);
    for (int i = 0; i < 8; ++i) {
        v.note(key, bar * kBar + i * kEighth, 2 * kEighth);
        key = toneAbove(h, key);
        if (key > 67) key = nearestTone(h, 50);
    }
}

// The root held through the bar into the next, its octave above in every other bar, and a
// walking line of quarters every eighth bar.
void bass(Voice& v, int bar, const Harmony& h) {
    const std::uint64_t start = bar * kBar;
    const int root = 36 + h.root;
    if (bar % 8 == 7) {
        for (int i = 0; i < 4; ++i) v.note(scaleStep(root, i), start + i * kQuarter, kQuarter + kSixteenth);
        return;
    }
    v.note(root, start, kBar + kEighth);
    if (bar % 2 == 1) v.note(root + 12, start + 2 * kQuarter, 2 * kQuarter);
}

}  // namespace

std::vector<std::uint8_t> perfTestPieceSmf() {
    Voice top{0, {}}, middle{1, {}}, inner{2, {}}, low{3, {}};
    for (int bar = 0; bar < kBars - kFinalBars; ++bar) {
        const Harmony& h = kHarmonies[bar % 8];
        soprano(top, bar, h);
        alto(middle, bar, h);
        tenor(inner, bar, h);
        bass(low, bar, h);
    }
    // The close: a full C major chord over two bars in every voice.
    const std::uint64_t end = (kBars - kFinalBars) * kBar;
    const std::uint64_t held = kFinalBars * kBar - kQuarter;
    for (int key : {79, 84}) top.note(key, end, held);
    for (int key : {64, 67, 72}) middle.note(key, end, held);
    for (int key : {48, 55, 60}) inner.note(key, end, held);
    for (int key : {36, 48}) low.note(key, end, held);

    std::vector<SmfTrack> tracks(kPieceTracks);
    name(tracks[0], "Sonnarius load test piece");
    meta(tracks[0], 0x58, {4, 2, 24, 8});  // 4/4
    tracks[0].tempo(0, 600000);            // 100 beats a minute
    const char* names[] = {"Soprano", "Alto", "Tenor", "Bass"};
    Voice* voices[] = {&top, &middle, &inner, &low};
    for (int v = 0; v < 4; ++v) {
        name(tracks[v + 1], names[v]);
        emit(tracks[v + 1], *voices[v]);
    }
    return writers::writeSmf(tracks, kPiecePulsesPerQuarter, 1);
}

}  // namespace sonnarius::packgen
