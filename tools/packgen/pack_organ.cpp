/*
 * Builds the load-test organ as an organ document, a logic document and a list of sample records.
 * Nested loops over manuals, ranks, notes, layers and perspectives write each file name into the
 * document and give the same name to its record, which keeps the two in step. One generator with a
 * fixed seed supplies all random values, so the order of loops and draws is part of the result:
 * one draw more or less shifts the records after it. The logic is derived last, from the finished
 * organ text.
 */
#include "tools/packgen/pack_organ.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "launcher/pack/launcher_json.h"
#include "player/organ/perspective_limit.h"
#include "tools/demo/organ_logic.h"
#include "tools/packgen/pack_waves.h"
#include "tools/packgen/wave_metadata.h"

namespace sonnarius::packgen {

namespace {

// Both ends are inclusive: 61 notes, used alike for manual keys, rank ranges and stop mappings.
constexpr int kFirstNote = 36;
constexpr int kLastNote = 96;
// In frames; recorded lengths are planned in multiples of this.
constexpr std::uint64_t kPage = 8192;
constexpr int kLengthBands = 5;

// The name serves both the rank and its stop; the folder is joined to the division's code to form
// the sample path.
struct RankStyle {
    const char* name;
    const char* folder;
    int baseHarm;  // 8 unison, 4 an octave below, 16 an octave above
};

// Eight ranks for each of the three manuals; further manuals take the first table.
const RankStyle kGreat[] = {{"Principal 8'", "Principal8", 8},   {"Bourdon 16'", "Bourdon16", 4},
                            {"Octave 4'", "Octave4", 16},        {"Flute 8'", "Flute8", 8},
                            {"Quint 2 2/3'", "Quint223", 24},    {"Super Octave 2'", "SuperOctave2", 32},
                            {"Mixture IV", "Mixture4", 32},      {"Trumpet 8'", "Trumpet8", 8}};
const RankStyle kSwell[] = {{"Gamba 8'", "Gamba8", 8},           {"Voix celeste 8'", "VoixCeleste8", 8},
                            {"Stopped Flute 8'", "StoppedFlute8", 8}, {"Principal 4'", "Principal4", 16},
                            {"Flageolet 2'", "Flageolet2", 32},  {"Cornet III", "Cornet3", 16},
                            {"Oboe 8'", "Oboe8", 8},             {"Bassoon 16'", "Bassoon16", 4}};
const RankStyle kChoir[] = {{"Dulciana 8'", "Dulciana8", 8},     {"Chimney Flute 8'", "ChimneyFlute8", 8},
                            {"Octave 4'", "ChoirOctave4", 16},   {"Nazard 2 2/3'", "Nazard223", 24},
                            {"Block Flute 2'", "BlockFlute2", 32}, {"Tierce 1 3/5'", "Tierce135", 40},
                            {"Larigot 1 1/3'", "Larigot113", 48}, {"Cromorne 8'", "Cromorne8", 8}};

// A null name or division tells `makePackOrgan` to make one from the manual's number. `ranks`
// points to a table of eight entries, which is what limits `ranksPerManual`.
struct ManualStyle {
    const char* name;
    const char* division;
    const RankStyle* ranks;
};

ManualStyle manualStyle(int manualId) {
    switch (manualId) {
        case 2: return {"Great", "GT", kGreat};
        case 3: return {"Swell", "SW", kSwell};
        case 4: return {"Choir", "CH", kChoir};
        // Manual 5, for example, becomes "Manual 5" with division "M5".
        default: return {nullptr, nullptr, kGreat};
    }
}

struct Perspective {
    const char* id;
    const char* folder;
    const char* displayName;
};
// Indexed up to the requested number of perspectives, which is checked against
// `organ::kMaxPerspectives`, so this table needs at least that many entries.
const Perspective kPerspectives[] = {{"close", "Close", "Close"}, {"mid", "Mid", "Middle"}, {"rear", "Rear", "Rear"}};

// The index matters: 0 is the main recording, and 1 to 3 are the releases whose index
// `releaseShare` takes. The names serve as folder names and as keys in the document.
const char* const kLayers[] = {"Main", "R0", "R1", "R2"};
// Share of the longest release (R1) that each release layer rings.
double releaseShare(int layer) { return layer == 1 ? 0.5 : layer == 2 ? 1.0 : 0.75; }

JsonValue number(double v) { return JsonValue::makeNumber(v); }
JsonValue text(std::string v) { return JsonValue::makeString(std::move(v)); }

// Note 36 of the first Great rank gives `GT_Principal8/Close/Main/036.wav`. The `min` keeps the
// padding count from wrapping around for numbers longer than three digits.
std::string noteFile(const std::string& rankFolder, const Perspective& p, const char* layer, int note) {
    std::string number = std::to_string(note);
    number.insert(0, 3 - std::min<std::size_t>(3, number.size()), '0');
    return rankFolder + "/" + p.folder + "/" + layer + "/" + number + ".wav";
}

// A recorded length in whole pages less a little, so that every recording of one band shares
// one paged length (one class of the container plan) while no two are quite alike.
std::uint64_t recordedFrames(double seconds, PackRandom& random) {
    // Rounded up to whole pages, with at least two. What is taken off must stay below 8192 or the
    // length would fall into a lower page count: three pages less 5000 are 19576 frames, still
    // more than two pages (16384).
    const std::uint64_t pages = std::max<std::uint64_t>(2, static_cast<std::uint64_t>(std::ceil(seconds * kPackRate / kPage)));
    return pages * kPage - random.below(8000);
}

// Spreads the notes over five bands by integer division and steps evenly from `low` in the first
// to `high` in the last. Notes 36 to 48 fall in band 0, 49 starts band 1 (13 * 5 / 61), and 96 is
// in band 4. With 8 and 4 seconds as the ends, band 2 gets 6 seconds.
double bandSeconds(int note, double low, double high) {
    const int band = std::min(kLengthBands - 1, (note - kFirstNote) * kLengthBands / (kLastNote - kFirstNote + 1));
    return low + (high - low) * band / (kLengthBands - 1);
}

// Draws twice from the generator, first for the length and then for the quality; swapping the two
// would change the pack.
pack::PackSample mainSample(const std::string& name, int note, int baseHarm, const PackOrganOptions& o,
                            PackRandom& random) {
    WaveDescription w;
    w.frames = recordedFrames(bandSeconds(note, o.lowMainSeconds, o.highMainSeconds), random);
    // The sounding pitch in semitones: a `baseHarm` of 16 adds 12, 4 takes off 12, and 24 adds
    // about 19.02.
    w.pitch = note + 12.0 * std::log2(baseHarm / 8.0);
    // The loop spans the steady tone from the first second; the release starts half a second before
    // the end (recordings of two seconds or less: a quarter in, a quarter before the end).
    const auto frames = static_cast<std::uint32_t>(w.frames);
    constexpr auto kSecond = static_cast<std::uint32_t>(pack::kPackRateHz);
    const std::uint32_t start = frames > 2 * kSecond ? kSecond : frames / 4;
    const std::uint32_t cue = frames > 2 * kSecond ? frames - kSecond / 2 : frames * 3 / 4;
    // The loop's end is inclusive, so the cue is the first frame after it. Under the rule for
    // short recordings, 16000 frames loop from 4000 to 11999 with the cue at 12000.
    w.loop = std::make_pair(start, cue - 1);
    w.cueFrame = cue;
    pack::PackSample s;
    s.name = name;
    s.metadata = sampleMetadataBytes(w);
    // A draw of 0 gives -70, and a draw near 1 gives nearly -130.
    s.quality = static_cast<float>(-70.0 - 60.0 * random.unit());
    return s;
}

// Draws three times, in the order length, quality, starting level. Unlike a main recording, it
// sets neither loop nor cue.
pack::PackSample releaseSample(const std::string& name, int note, int baseHarm, int layer, const PackOrganOptions& o,
                               PackRandom& random) {
    WaveDescription w;
    w.frames = recordedFrames(bandSeconds(note, o.lowReleaseSeconds, o.highReleaseSeconds) * releaseShare(layer), random);
    w.pitch = note + 12.0 * std::log2(baseHarm / 8.0);
    pack::PackSample s;
    s.name = name;
    s.release = true;
    s.metadata = sampleMetadataBytes(w);
    s.quality = static_cast<float>(-70.0 - 60.0 * random.unit());
    // Taken from the frames after page rounding, not from the seconds asked for, so that the decay
    // times below fit the recorded length.
    const double length = static_cast<double>(w.frames) / kPackRate;
    s.releaseLength = static_cast<float>(length);
    // The level where the release starts, then a steady fall (in dB) to -114 dB at 95 % of it.
    const double start = -3.0 - 9.0 * random.unit();
    s.releaseDecay = static_cast<float>(start);
    const double last = 0.95 * length;
    for (std::size_t e = 0; e < 8; ++e) {
        const double level = -30.0 - 12.0 * static_cast<double>(e);
        // The time at which a straight line from `start` at 0 to -114 at `last` crosses each
        // level, -30 down to -114 in steps of 12. For a 2 second release starting at -6, `last` is
        // 1.9: the first level is reached after 1.9 * 24 / 108, about 0.42 seconds, the eighth at
        // 1.9. The start lies above -30, so each time is positive.
        s.decayTimes[e] = static_cast<float>(last * (start - level) / (start + 114.0));
    }
    return s;
}

}  // namespace

// The option checks come before the loops because those index the fixed tables with these counts.
PackOrgan makePackOrgan(const PackOrganOptions& o) {
    if (o.manualIds.empty()) throw std::invalid_argument("the pack organ needs at least one manual");
    if (o.ranksPerManual < 1 || o.ranksPerManual > 8) throw std::invalid_argument("1 to 8 ranks per manual");
    if (o.perspectives < 1 || o.perspectives > static_cast<int>(organ::kMaxPerspectives))
        throw std::invalid_argument("1 to " + std::to_string(organ::kMaxPerspectives) + " perspectives");
    // A step of zero would keep the note loop below from ever ending.
    if (o.noteStep < 1) throw std::invalid_argument("the note step must be at least 1");

    // Fixed, and passed by reference to every record, so equal options give equal records.
    PackRandom random(0x5A17E5EED0003ull);
    PackOrgan result;
    JsonValue doc = JsonValue::makeObject();
    doc.members["format"] = text("sonnarius-organ-project");
    doc.members["schemaVersion"] = number(1);
    JsonValue organ = JsonValue::makeObject();
    organ.members["name"] = text("Sonnarius Load Test Organ");
    organ.members["id"] = text("sonnarius-load-test");
    JsonValue perspectives = JsonValue::makeArray();
    for (int p = 0; p < o.perspectives; ++p) {
        JsonValue v = JsonValue::makeObject();
        v.members["id"] = text(kPerspectives[p].id);
        v.members["folder"] = text(kPerspectives[p].folder);
        v.members["displayName"] = text(kPerspectives[p].displayName);
        perspectives.elements.push_back(std::move(v));
    }
    organ.members["perspectives"] = std::move(perspectives);
    doc.members["organ"] = std::move(organ);

    JsonValue divisions = JsonValue::makeArray();
    JsonValue manuals = JsonValue::makeArray();
    JsonValue ranks = JsonValue::makeArray();
    JsonValue stops = JsonValue::makeArray();
    for (const int manualId : o.manualIds) {
        const ManualStyle style = manualStyle(manualId);
        const std::string id = std::to_string(manualId);
        const std::string manualName = style.name ? style.name : "Manual " + id;
        const std::string division = style.division ? style.division : "M" + id;
        JsonValue d = JsonValue::makeObject();
        d.members["id"] = text(division);
        d.members["name"] = text(manualName);
        d.members["manualId"] = number(manualId);
        divisions.elements.push_back(std::move(d));
        JsonValue m = JsonValue::makeObject();
        m.members["id"] = number(manualId);
        m.members["name"] = text(manualName);
        m.members["lowKey"] = number(kFirstNote);
        m.members["highKey"] = number(kLastNote);
        manuals.elements.push_back(std::move(m));

        for (int r = 0; r < o.ranksPerManual; ++r) {
            const RankStyle& rs = style.ranks[r];
            // Manual 2 has ranks 201 to 208. With at most eight ranks to a manual, the numbers of
            // different manuals cannot meet.
            const int rankId = manualId * 100 + r + 1;
            // The division prefix keeps paths apart where manuals share the first style table or
            // both have the same rank folder.
            const std::string folder = division + "_" + rs.folder;
            JsonValue rank = JsonValue::makeObject();
            rank.members["id"] = number(rankId);
            rank.members["name"] = text(rs.name);
            rank.members["samplePath"] = text(folder);
            rank.members["divisionId"] = text(division);
            rank.members["baseHarm"] = number(rs.baseHarm);
            rank.members["lowNote"] = number(kFirstNote);
            rank.members["highNote"] = number(kLastNote);
            JsonValue pipes = JsonValue::makeArray();
            // A step above 1 leaves notes without a pipe although the rank still declares its full
            // range: a step of 12 gives six pipes, 36 to 96.
            for (int note = kFirstNote; note <= kLastNote; note += o.noteStep) {
                JsonValue pipe = JsonValue::makeObject();
                pipe.members["note"] = number(note);
                JsonValue decision = JsonValue::makeObject();
                // The same two thresholds for every pipe.
                decision.members["tR1Ms"] = number(150);
                decision.members["tR2Ms"] = number(250);
                pipe.members["releaseDecisionMs"] = std::move(decision);
                JsonValue layers = JsonValue::makeObject();
                for (int l = 0; l < 4; ++l) {
                    JsonValue files = JsonValue::makeObject();
                    for (int p = 0; p < o.perspectives; ++p) {
                        const std::string name = noteFile(folder, kPerspectives[p], kLayers[l], note);
                        files.members[kPerspectives[p].id] = text(name);
                        // One record per layer and perspective, twelve for a pipe heard from
                        // three. Three manuals of eight ranks with a step of 1 come to 17568
                        // records.
                        result.samples.push_back(l == 0 ? mainSample(name, note, rs.baseHarm, o, random)
                                                        : releaseSample(name, note, rs.baseHarm, l, o, random));
                    }
                    JsonValue layer = JsonValue::makeObject();
                    layer.members["files"] = std::move(files);
                    layers.members[kLayers[l]] = std::move(layer);
                }
                pipe.members["layers"] = std::move(layers);
                pipes.elements.push_back(std::move(pipe));
            }
            rank.members["pipes"] = std::move(pipes);
            ranks.elements.push_back(std::move(rank));

            JsonValue stop = JsonValue::makeObject();
            stop.members["id"] = text("stop" + std::to_string(rankId));
            stop.members["name"] = text(rs.name);
            stop.members["manualId"] = number(manualId);
            JsonValue mapping = JsonValue::makeObject();
            mapping.members["rankId"] = number(rankId);
            mapping.members["lowKey"] = number(kFirstNote);
            mapping.members["highKey"] = number(kLastNote);
            // Keys map straight onto notes of the same number; a rank's octave or fifth lies in
            // the pitch of its recordings, not in the mapping.
            mapping.members["offset"] = number(0);
            stop.members["mappings"] = JsonValue::makeArray({std::move(mapping)});
            stops.elements.push_back(std::move(stop));
        }
    }
    doc.members["divisions"] = std::move(divisions);
    doc.members["manuals"] = std::move(manuals);
    doc.members["ranks"] = std::move(ranks);
    doc.members["stops"] = std::move(stops);
    doc.members["couplers"] = JsonValue::makeArray();
    // Has to come before the logic, which is made from this text.
    pack::writeJsonValue(result.organText, doc);
    // The logic wires every key, stop and pipe as direct routing would; read with the organ
    // project's own rules, so a document the player would refuse fails here.
    pack::writeJsonValue(result.logicText, pack::parseJsonText(demo::makeOrganLogicJson(result.organText)));
    return result;
}

}  // namespace sonnarius::packgen
