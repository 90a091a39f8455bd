/*
 * Turns a set of options into the plan that both organ.json and the sample files are written from.
 * makeDemoOrganPlan checks the options, repeats a fixed table of ranks as often as needed, pairs
 * each rank with a stop and then adds the struck bars, tremulant and couplers. demoRankLayers and
 * demoSamplePath are used both when the document names recordings and, for the paths, when they
 * are written, so a change to either must keep the two sides in step.
 */
#include "tools/demo/demo_organ_plan.h"

#include <algorithm>
#include <stdexcept>

#include "common/number_text.h"
#include "player/organ/organ_file_tag.h"

namespace sonnarius::demo {

namespace {
struct RankTemplate {
    const char* name;
    const char* folder;
    int manualId;
    int baseHarm;
    PipeTimbre timbre;
    double level;
};

// Pedal 1, Great 2, Swell 3: the player's default MIDI map plays manual 2 from channel 1.
const RankTemplate kRanks[] = {
    {"Principal 8'", "Principal8", 2, 8, PipeTimbre::Principal, 1.0},
    {"Octave 4'", "Octave4", 2, 16, PipeTimbre::Principal, 0.8},
    {"Trumpet 8'", "Trumpet8", 2, 8, PipeTimbre::Trumpet, 0.9},
    {"Gedackt 8'", "Gedackt8", 3, 8, PipeTimbre::StoppedFlute, 0.8},
    {"Oboe 8'", "Oboe8", 3, 8, PipeTimbre::Oboe, 0.7},
    {"Subbass 16'", "Subbass16", 1, 4, PipeTimbre::StoppedFlute, 1.0},
};
constexpr int kTemplateCount = static_cast<int>(std::size(kRanks));
}  // namespace

std::string demoOrganId(const DemoOrganOptions& o) {
    // Lists every option as text. Seventeen significant digits tell any two different doubles
    // apart, so a tiny change of a length still gives another text. Rewording it changes the
    // hashed ids, and with them which preferences an organ finds.
    const auto shape = [](const DemoOrganOptions& s) {
        const auto flag = [](bool b) { return b ? "1" : "0"; };
        return "ranks=" + std::to_string(s.ranks) + " perspectives=" + std::to_string(s.perspectives) +
               " rate=" + std::to_string(s.sampleRate) + " main=" + formatGeneral(s.mainSeconds, 17) +
               " release=" + formatGeneral(s.releaseSeconds, 17) + " decay=" + formatGeneral(s.releaseDecaySeconds, 17) +
               " step=" + std::to_string(s.noteStep) + " noises=" + flag(s.noises) + " tremulant=" + flag(s.tremulant) +
               " glockenspiel=" + flag(s.glockenspiel) + " wind=" + flag(s.wind);
    };
    const std::string text = shape(o);
    if (text == shape(DemoOrganOptions{})) return kDemoOrganId;
    return std::string(kDemoOrganId) + "-" + organ::organFileTag(text);
}

DemoOrganPlan makeDemoOrganPlan(const DemoOrganOptions& options) {
    if (options.ranks < 1) throw std::invalid_argument("the demo organ needs at least one rank");
    if (options.perspectives < 1 || options.perspectives > 3)
        throw std::invalid_argument("the demo organ has 1 to 3 perspectives");
    if (options.noteStep < 1) throw std::invalid_argument("the note step must be at least 1");

    DemoOrganPlan plan;
    plan.name = "Sonnarius Demo Organ";
    plan.organId = demoOrganId(options);
    plan.options = options;

    const DemoPerspective close{"close", "Close", "Close", 1.0, 1.0, 0};
    const DemoPerspective mid{"mid", "Mid", "Middle", 0.75, 0.9, 7};
    const DemoPerspective rear{"rear", "Rear", "Rear", 0.55, 0.8, 19};
    plan.perspectives.push_back(close);
    // Close stays first whatever the count, since the noises are tied to the first perspective.
    // Two perspectives mean Close and Rear; Mid joins only at three.
    if (options.perspectives == 3) plan.perspectives.push_back(mid);
    if (options.perspectives >= 2) plan.perspectives.push_back(rear);

    // Manual n must stand at index n - 1: ranks and stops look up their manual that way, here and
    // in the organ document.
    plan.manuals = {{1, "Pedal", "P", 36, 67}, {2, "Great", "HW", 36, 96}, {3, "Swell", "SW", 36, 96}};

    for (int i = 0; i < options.ranks; ++i) {
        const RankTemplate& t = kRanks[i % kTemplateCount];
        // With i = 7 the template is 7 % 6 = 1, Octave 4', and copy is 1, giving id 108, "Octave
        // 4' (2)" and folder "Octave4_2". The folder suffix keeps copies from overwriting each
        // other's samples.
        const int copy = i / kTemplateCount;
        DemoRank rank;
        rank.id = 101 + i;
        rank.name = t.name;
        rank.folder = t.folder;
        if (copy > 0) {
            rank.name += " (" + std::to_string(copy + 1) + ")";
            rank.folder += "_" + std::to_string(copy + 1);
        }
        rank.manualId = t.manualId;
        rank.baseHarm = t.baseHarm;
        rank.timbre = t.timbre;
        rank.level = t.level;
        const DemoManual& manual = plan.manuals[static_cast<std::size_t>(t.manualId - 1)];
        for (int note = manual.lowKey; note <= manual.highKey; note += options.noteStep) rank.notes.push_back(note);
        plan.ranks.push_back(rank);

        DemoStop stop;
        stop.id = "stop" + std::to_string(rank.id);
        stop.name = rank.name;
        stop.manualId = rank.manualId;
        stop.rankId = rank.id;
        plan.stops.push_back(stop);
    }

    // The reeds have drifted a little sharp; the rest of each division shares a chest, the Swell's
    // reed has its own.
    for (DemoRank& rank : plan.ranks) {
        // Runs before the Glockenspiel is appended, so the bars keep the default pitch, chest and
        // wind use.
        const bool reed = rank.timbre == PipeTimbre::Trumpet || rank.timbre == PipeTimbre::Oboe;
        if (reed) rank.recordedCents = 4.0;
        if (rank.timbre == PipeTimbre::Oboe) rank.chest = 2;
        rank.windConsumption = reed ? 1.5 : rank.manualId == 1 ? 2.0 : 1.0;
    }
    if (options.glockenspiel && options.ranks >= kTemplateCount) {
        DemoRank bells;
        bells.id = 101 + options.ranks;  // after the disposition's ranks, its stop after theirs
        bells.name = "Glockenspiel";
        bells.folder = "Glockenspiel";
        bells.manualId = 2;
        bells.baseHarm = 16;
        bells.timbre = PipeTimbre::Bell;
        bells.level = 0.6;
        // A value above 0 is what makes the rank struck: it gets a Main recording only and no
        // releases.
        bells.damperMs = 60;
        const DemoManual& manual = plan.manuals[1];
        for (int note = manual.lowKey; note <= manual.highKey; note += options.noteStep) bells.notes.push_back(note);
        plan.ranks.push_back(bells);
        plan.stops.push_back({"stop" + std::to_string(bells.id), bells.name, bells.manualId, bells.id});
    }
    if (options.tremulant) {
        // The Swell's first Gedackt, as the disposition's fourth rank.
        for (DemoRank& rank : plan.ranks) {
            // Copies are named "Gedackt8_2" and so on, so only the first matches; with fewer than
            // four ranks nothing does and the plan has no tremulant.
            if (rank.folder != "Gedackt8") continue;
            // Set together with rankIds below: this flag makes the document list "Tr" and "RTr",
            // while rankIds decides whether they are recorded.
            rank.tremulant = true;
            DemoTremulant t;
            t.id = "trem_sw";
            t.name = "Tremulant";
            t.manualId = rank.manualId;
            t.rankIds = {rank.id};
            plan.tremulants.push_back(t);
            break;
        }
    }

    // The document finds "swell_to_great" by its id to give it the last crescendo stage.
    plan.couplers = {
        {"swell_to_great", "Swell to Great", 2, 3, 0},
        {"great_to_pedal", "Great to Pedal", 1, 2, 0},
        {"swell_to_pedal", "Swell to Pedal", 1, 3, 0},
        {"swell_octave", "Swell Octave", 3, 3, 12},
    };
    return plan;
}

std::vector<std::string> demoRankLayers(const DemoRank& rank) {
    if (rank.damperMs > 0) return {"Main"};
    std::vector<std::string> layers = demoLayers();
    if (rank.tremulant) layers.insert(layers.end(), {"Tr", "RTr"});
    return layers;
}

std::string demoSamplePath(const DemoRank& rank, const DemoPerspective& perspective, const std::string& layer,
                           int note) {
    std::string number = std::to_string(note);
    // Pads to three digits, 36 becoming "036"; the min keeps the unsigned subtraction from
    // wrapping on longer numbers.
    number.insert(0, 3 - std::min<std::size_t>(3, number.size()), '0');
    return rank.folder + "/" + perspective.folder + "/" + layer + "/" + number + ".wav";
}

}  // namespace sonnarius::demo
