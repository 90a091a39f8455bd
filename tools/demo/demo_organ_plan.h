#pragma once
#include <string>
#include <vector>

// The demo organ as data: organ.json, the samples and (later) its logic are all written from
// one plan, so they always describe the same instrument.
namespace sonnarius::demo {

struct DemoOrganOptions {
    int ranks = 6;         // 6 is the standard disposition; more repeat it with new ids
    int perspectives = 2;  // 1..3: Close, (Mid,) Rear
    unsigned sampleRate = 48000;
    double mainSeconds = 0.25;
    // The player plays R0 after a long hold, R2 after a medium one and R1 after a short note; a
    // longer hold has filled the room more, so R0 is the longest (this length), R2 three quarters
    // and R1 half of it.
    double releaseSeconds = 1.0;
    // The flue pipes' release decay time constant in R0 (reeds 0.6 of it, the shorter releases in
    // proportion); 0 keeps the dry decay (0.05 s, reeds 0.03 s) whatever the releases' length.
    double releaseDecaySeconds = 0.25;
    int noteStep = 1;    // sample every n-th note only (small test variants)
    bool noises = true;  // the blower, key and stop action noises (organ.json and files)
    // A sampled tremulant on the Swell's Gedackt 8' (its pipes recorded again with the tremulant
    // running, "Tr" and "RTr"), when the disposition has that rank (four ranks or more).
    bool tremulant = true;
    // A Glockenspiel on the Great after the disposition's ranks (six or more): struck bars recorded
    // once each (Main only, ringing on), with a damper that silences a bar when its key is let go.
    bool glockenspiel = true;
    // The wind model and the pipe attraction: both carry state from one note to the next, so
    // tests that compare identical requests bit for bit turn them off.
    bool wind = true;
};

enum class PipeTimbre { Principal, StoppedFlute, Trumpet, Oboe, Bell };

struct DemoPerspective {
    std::string id;
    std::string folder;
    std::string displayName;
    double gain = 1.0;
    double brightness = 1.0;  // per-harmonic factor: below 1 darkens the sound
    int stereoDelayFrames = 0;
};

struct DemoManual {
    int id = 0;
    std::string name;
    std::string divisionId;
    int lowKey = 36;
    int highKey = 96;
};

struct DemoRank {
    int id = 0;
    std::string name;
    std::string folder;  // samplePath: the rank's folder under the sample root
    int manualId = 0;
    int baseHarm = 8;  // 8 unison, 16 an octave up, 4 an octave down
    PipeTimbre timbre = PipeTimbre::Principal;
    double level = 1.0;
    std::vector<int> notes;  // the sampled notes
    // Cents its pipes sound above their note: the reeds have drifted a little sharp, which the
    // pipe attraction pulls back while they sound with a flue of the same pitch.
    double recordedCents = 0;
    bool tremulant = false;  // recorded with the tremulant too ("Tr", "RTr")
    double damperMs = 0;     // > 0: struck (Main only, no loop) and ended by a damper of this decay
    int chest = 1;           // its wind chest within its division
    double windConsumption = 1.0;
};

// A sampled tremulant control over some ranks.
struct DemoTremulant {
    std::string id;
    std::string name;
    int manualId = 0;  // where the setter's divisional pistons take it
    std::vector<int> rankIds;
    double rateHz = 5.5;     // the beat of the recorded tremulant
    double depth = 0.25;     // its amplitude swing (a fraction of the level, each way)
    double cents = 10.0;     // its pitch swing (each way)
};

struct DemoStop {
    std::string id;
    std::string name;
    int manualId = 0;
    int rankId = 0;
};

struct DemoCoupler {
    std::string id;
    std::string name;
    int inputManualId = 0;
    int outputManualId = 0;
    int offset = 0;
};

struct DemoOrganPlan {
    std::string name;
    std::string organId;
    DemoOrganOptions options;
    std::vector<DemoPerspective> perspectives;
    std::vector<DemoManual> manuals;
    std::vector<DemoRank> ranks;
    std::vector<DemoStop> stops;
    std::vector<DemoCoupler> couplers;
    std::vector<DemoTremulant> tremulants;
};

DemoOrganPlan makeDemoOrganPlan(const DemoOrganOptions& options = {});

// The organ id of a demo organ of these options: kDemoOrganId for the default options, any other
// shape kDemoOrganId, "-" and 8 hex digits of the FNV-1a hash of its options. Organs of two shapes
// differ in their stops or their recordings, so each keeps preferences (crescendo, setter,
// combinations) of its own; a shape always gets the same id.
inline constexpr const char* kDemoOrganId = "sonnarius-demo";
std::string demoOrganId(const DemoOrganOptions& options);

// The layers every demo pipe has (a struck rank's pipes: Main only).
inline const std::vector<std::string>& demoLayers() {
    static const std::vector<std::string> layers{"Main", "R0", "R1", "R2"};
    return layers;
}
// A rank's recorded layers: the demo layers, "Tr" and "RTr" with a tremulant, "Main" alone for a
// struck rank.
std::vector<std::string> demoRankLayers(const DemoRank& rank);

// "<rank folder>/<perspective folder>/<layer>/<note, 3 digits>.wav", relative to the sample root.
std::string demoSamplePath(const DemoRank& rank, const DemoPerspective& perspective, const std::string& layer,
                           int note);

}  // namespace sonnarius::demo
