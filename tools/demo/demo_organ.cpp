#include "tools/demo/demo_organ.h"
#include "common/shown_name.h"
#include "tools/demo/organ_logic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "common/fnv1a.h"
#include "common/identifier.h"
#include "common/json_escape.h"
#include "common/json_parser.h"
#include "common/number_text.h"
#include "tools/demo/noise_synth.h"
#include "tools/demo/pipe_synth.h"
#include "tools/demo/wav_writer.h"
#include "platform/atomic_file.h"
#include "platform/random_access_file.h"
#include "player/organ/organ_project.h"

namespace sonnarius::demo {

namespace {
std::string num(int value) { return std::to_string(value); }

constexpr int kSwellManual = 3;

// Each release's length (and decay) as a share of R0's.
constexpr std::pair<const char*, double> kReleaseShares[] = {{"R0", 1.0}, {"R2", 0.75}, {"R1", 0.5}};

PipeVoice voiceFor(const DemoRank& rank, const DemoPerspective& perspective, int note) {
    PipeVoice voice;
    double sounding = note + 12.0 * std::log2(rank.baseHarm / 8.0) + rank.recordedCents / 100.0;
    voice.frequency = 440.0 * std::pow(2.0, (sounding - 69.0) / 12.0);
    const int count = rank.timbre == PipeTimbre::Trumpet ? 24 : rank.timbre == PipeTimbre::Oboe ? 16 : 12;
    for (int k = 1; k <= count; ++k) {
        double a = 0.0;
        switch (rank.timbre) {
            case PipeTimbre::Bell: a = k <= 4 ? std::pow(0.55, k - 1) : 0.0; break;
            case PipeTimbre::Principal: a = std::pow(k, -1.4) * (k == 2 ? 1.3 : 1.0); break;
            case PipeTimbre::StoppedFlute: a = k % 2 == 1 ? std::pow(k, -1.8) : 0.02 / k; break;
            case PipeTimbre::Trumpet: a = std::pow(k, -0.6); break;
            case PipeTimbre::Oboe: a = std::exp(-0.5 * std::pow((k - 4.0) / 2.0, 2.0)) + 0.15 / k; break;
        }
        voice.harmonics.push_back(a * rank.level * perspective.gain * std::pow(perspective.brightness, k - 1));
    }
    bool reed = rank.timbre == PipeTimbre::Trumpet || rank.timbre == PipeTimbre::Oboe;
    voice.attackSeconds = reed ? 0.02 : 0.05;
    voice.upperAttackFactor = reed ? 0.5 : 1.6;
    voice.chiff = reed ? 0.0 : 0.6;
    voice.releaseSeconds = reed ? 0.03 : 0.05;
    voice.stereoDelayFrames = perspective.stereoDelayFrames;
    if (rank.timbre == PipeTimbre::Bell) voice.releaseSeconds = 0.8;  // a bar rings on
    return voice;
}

// The same pipe with the tremulant running.
PipeVoice withTremulant(PipeVoice voice, const DemoTremulant& tremulant) {
    voice.tremulantHz = tremulant.rateHz;
    voice.tremulantDepth = tremulant.depth;
    voice.tremulantCents = tremulant.cents;
    return voice;
}

const DemoTremulant* tremulantOf(const DemoOrganPlan& plan, const DemoRank& rank) {
    for (const DemoTremulant& t : plan.tremulants)
        if (std::find(t.rankIds.begin(), t.rankIds.end(), rank.id) != t.rankIds.end()) return &t;
    return nullptr;
}

// A struck bar rings this long: four main recordings' worth, at least 0.3 s.
double struckSeconds(const DemoOrganOptions& o) { return std::max(4.0 * o.mainSeconds, 0.3); }
// The tremulant's main recording holds at least this much of its beat.
double tremulantSeconds(const DemoOrganOptions& o) { return std::max(2.0 * o.mainSeconds, 0.2); }

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    // Whole or not at all, never into a FIFO or a device in its place.
    if (const std::string error = platform::writeFileAtomically(path, bytes); !error.empty())
        throw std::runtime_error(error);
}
}  // namespace

// The Swell manual's ranks sound through a swell box; the box's pedal is the logic's
// "swell.position" (the render script moves it with "swell swell <0..100>%").
// A blind crescendo with one stage per stop and the swell-to-great coupler on top; historical
// combinations: one free, a fixed "Piano" (the first stop) and a fixed "Tutti" (every stop).
static std::string demoRegistrationAidsJson(const DemoOrganPlan& plan) {
    std::string j = " \"crescendo\": {\"steps\": " + std::to_string(plan.stops.size() + 1) + ", \"mode\": \"blind\"},\n";
    std::string tutti;
    for (std::size_t i = 0; i < plan.stops.size(); ++i) tutti += (i ? ", " : "") + jsonQuoted("stop:" + plan.stops[i].id);
    const std::string piano = plan.stops.empty() ? std::string() : jsonQuoted("stop:" + plan.stops.front().id);
    j += " \"romanticCombinations\": {\"enabled\": true, \"free\": [{\"id\": \"free1\", \"name\": \"Freie Kombination\"}], "
         "\"fixed\": [{\"id\": \"piano\", \"name\": \"Piano\", \"members\": [" + piano + "]}, "
         "{\"id\": \"tutti\", \"name\": \"Tutti\", \"members\": [" + tutti + "]}]},\n";
    return j;
}

// The wind: a small reservoir that a full chord on many stops draws down a little (so the pitch,
// level and brightness of the pipes follow their chest's pressure, at the tuning window's wind
// strength), one chest per division and a second for the Swell's reed; and the pipe attraction:
// pipes of one pitch sounding together pull their pitches together (the sharp reeds towards the
// flues).
static std::string demoWindJson(const DemoOrganPlan& plan) {
    std::string chests;
    std::vector<std::pair<std::string, int>> seen;
    for (const DemoRank& rank : plan.ranks) {
        const std::string& division = plan.manuals[static_cast<std::size_t>(rank.manualId - 1)].divisionId;
        if (std::find(seen.begin(), seen.end(), std::make_pair(division, rank.chest)) != seen.end()) continue;
        seen.emplace_back(division, rank.chest);
        chests += std::string(chests.empty() ? "" : ", ") + "{\"divisionId\": " + jsonQuoted(division) +
                  ", \"chest\": " + num(rank.chest) + ", \"channelDropPercent\": 6, \"isolationPercent\": " +
                  (division == "SW" ? "30" : "0") + "}";
    }
    return "  \"windModel\": {\"defaultEffectPercent\": 100, \"reservoir\": {\"regulationSeconds\": 0.6, "
           "\"overshootPercent\": 8, \"maxFlow\": 40}, \"chests\": [" +
           chests +
           "]},\n"
           "  \"pipeCoupling\": {\"defaultStrengthPercent\": 100, \"defaultTimeSeconds\": 1.5},\n";
}

// The sampled tremulants: each switched by its button (the logic toggles it), on the ranks it names.
static std::string demoTremulantsJson(const DemoOrganPlan& plan) {
    if (plan.tremulants.empty()) return {};
    std::string j = " \"tremulants\": [";
    for (std::size_t i = 0; i < plan.tremulants.size(); ++i) {
        const DemoTremulant& t = plan.tremulants[i];
        std::string ranks;
        for (const int id : t.rankIds) ranks += (ranks.empty() ? "" : ", ") + num(id);
        j += std::string(i ? ", " : "") + "{\"id\": " + jsonQuoted(t.id) + ", \"name\": " + jsonQuoted(t.name) +
             ", \"manualId\": " + num(t.manualId) + ", \"sampleVariant\": 1, \"rankIds\": [" + ranks + "]}";
    }
    return j + "],\n";
}

static std::string demoSwellAndNoiseJson(const DemoOrganPlan& plan) {
    std::string perspectives;
    for (std::size_t i = 0; i < plan.perspectives.size(); ++i) {
        perspectives += (i ? ", " : "") + jsonQuoted(plan.perspectives[i].id) +
                        ": {\"gainDb\": -24, \"highShelfGainDb\": -18, \"highShelfFreqHz\": 2000}";
    }
    std::string j =
        " \"enclosures\": [{\"id\": \"swell\", \"name\": \"Swell box\", \"positionPath\": \"swell.position\", "
        "\"rankExpression\": 1, \"perspectives\": {" +
        perspectives + "}}]";
    // The noises: the blower from the start, a click per key press and release, a thump per stop
    // drawn or pushed in (effect noises on the stops' logic properties). All on one bus.
    const std::string p = jsonQuoted(plan.perspectives.front().id);
    const std::string bus = "\"busByPerspective\": {" + p + ": \"noise\"}";
    auto events = [&](const char* on, const char* off) {
        std::string e = "\"events\": {\"on\": {";
        if (on) e += p + ": [" + jsonQuoted(on) + "]";
        e += "}, \"off\": {";
        if (off) e += p + ": [" + jsonQuoted(off) + "]";
        return e + "}, \"unspecified\": {}}";
    };
    if (!plan.options.noises) return j;
    j += ",\n \"audioBuses\": {\"buses\": [{\"id\": \"noise\"}]},\n";
    j += " \"noiseSamples\": {\"imports\": [{\"relativeToSampleRoot\": " + jsonQuoted(kDemoNoiseFolder) +
         ", \"samples\": [\n  {\"id\": \"blower\", \"kind\": \"blower\", \"playback\": {\"mode\": \"continuousLoop\", "
         "\"autostart\": true}, " +
         events("blower.wav", nullptr) + ", " + bus + "}";
    for (const DemoManual& m : plan.manuals) {
        for (int key = m.lowKey; key <= m.highKey; ++key) {
            j += ",\n  {\"id\": \"key_" + num(m.id) + "_" + num(key) +
                 "\", \"kind\": \"key\", \"manualId\": " + num(m.id) + ", \"number\": " + num(key) +
                 ", \"playback\": {\"mode\": \"oneShot\", \"autostart\": false}, " +
                 events("key_on.wav", "key_off.wav") + ", " + bus + "}";
        }
    }
    for (std::size_t i = 0; i < plan.stops.size(); ++i) {
        const DemoStop& s = plan.stops[i];
        j += ",\n  {\"id\": " + jsonQuoted("action_" + s.id) +
             ", \"kind\": \"effect\", \"number\": " + num(static_cast<int>(i) + 1) +
             ", \"effectControl\": {\"property\": " + jsonQuoted("stop_" + sanitizeIdentifier(s.id) + ".selected") +
             "}, \"playback\": {\"mode\": \"oneShot\", \"autostart\": false}, " +
             events("stop_on.wav", "stop_off.wav") + ", " + bus + "}";
    }
    j += "\n ]}]}";
    return j;
}

std::string demoOrganJson(const DemoOrganPlan& plan, std::string_view sampleSetId) {
    std::string j;
    j += "{\n \"format\": \"sonnarius-organ-project\",\n \"schemaVersion\": 1,\n";
    j += " \"organ\": {\"name\": " + jsonQuoted(plan.name) + ", \"id\": " + jsonQuoted(plan.organId);
    if (!sampleSetId.empty()) j += ", \"sampleSetId\": " + jsonQuoted(sampleSetId);
    j += ",\n" + (plan.options.wind ? demoWindJson(plan) : std::string()) + "  \"perspectives\": [";
    for (std::size_t i = 0; i < plan.perspectives.size(); ++i) {
        const DemoPerspective& p = plan.perspectives[i];
        j += i ? ", " : "";
        j += "{\"id\": " + jsonQuoted(p.id) + ", \"folder\": " + jsonQuoted(p.folder) +
             ", \"displayName\": " + jsonQuoted(p.displayName) + "}";
    }
    j += "]},\n \"divisions\": [";
    for (std::size_t i = 0; i < plan.manuals.size(); ++i) {
        const DemoManual& m = plan.manuals[i];
        j += i ? ", " : "";
        j += "{\"id\": " + jsonQuoted(m.divisionId) + ", \"name\": " + jsonQuoted(m.name) +
             ", \"manualId\": " + num(m.id) + "}";
    }
    j += "],\n \"manuals\": [";
    for (std::size_t i = 0; i < plan.manuals.size(); ++i) {
        const DemoManual& m = plan.manuals[i];
        j += i ? ", " : "";
        j += "{\"id\": " + num(m.id) + ", \"name\": " + jsonQuoted(m.name) + ", \"lowKey\": " + num(m.lowKey) +
             ", \"highKey\": " + num(m.highKey) + "}";
    }
    j += "],\n \"ranks\": [";
    for (std::size_t r = 0; r < plan.ranks.size(); ++r) {
        const DemoRank& rank = plan.ranks[r];
        const DemoManual& manual = plan.manuals[static_cast<std::size_t>(rank.manualId - 1)];
        j += r ? ",\n" : "\n";
        j += "  {\"id\": " + num(rank.id) + ", \"name\": " + jsonQuoted(rank.name) +
             ", \"samplePath\": " + jsonQuoted(rank.folder) + ", \"divisionId\": " + jsonQuoted(manual.divisionId) +
             ", \"baseHarm\": " + num(rank.baseHarm) + ", \"lowNote\": " + num(manual.lowKey) +
             ", \"highNote\": " + num(manual.highKey) + (rank.manualId == kSwellManual ? ", \"expression\": 1" : "") +
             ", \"reed\": " +
             (rank.timbre == PipeTimbre::Trumpet || rank.timbre == PipeTimbre::Oboe ? "true" : "false") +
             ", \"chest\": " + num(rank.chest) + ", \"windConsumption\": " + formatGeneral(rank.windConsumption, 6) +
             (rank.damperMs > 0 ? ", \"percussive\": true, \"damper\": {\"decayMs\": " +
                                      formatGeneral(rank.damperMs, 6) + "}"
                                : std::string()) +
             ", \"pipes\": [";
        for (std::size_t n = 0; n < rank.notes.size(); ++n) {
            int note = rank.notes[n];
            j += n ? ",\n" : "\n";
            j += "    {\"note\": " + num(note) +
                 (rank.damperMs > 0 ? std::string() : ", \"releaseDecisionMs\": {\"tR1Ms\": 150, \"tR2Ms\": 250}") +
                 ", \"layers\": {";
            const std::vector<std::string> layers = demoRankLayers(rank);
            for (std::size_t l = 0; l < layers.size(); ++l) {
                const std::string& layer = layers[l];
                j += l ? ", " : "";
                j += jsonQuoted(layer) + ": {\"files\": {";
                for (std::size_t p = 0; p < plan.perspectives.size(); ++p) {
                    j += p ? ", " : "";
                    j += jsonQuoted(plan.perspectives[p].id) + ": " +
                         jsonQuoted(demoSamplePath(rank, plan.perspectives[p], layer, note));
                }
                j += "}}";
            }
            j += "}}";
        }
        j += "]}";
    }
    j += "\n ],\n \"stops\": [";
    for (std::size_t i = 0; i < plan.stops.size(); ++i) {
        const DemoStop& s = plan.stops[i];
        const DemoManual& manual = plan.manuals[static_cast<std::size_t>(s.manualId - 1)];
        j += i ? ",\n  " : "\n  ";
        // The crescendo draws the stops one stage each, in rank order.
        j += "{\"id\": " + jsonQuoted(s.id) + ", \"name\": " + jsonQuoted(s.name) +
             ", \"cresc\": " + num(static_cast<int>(i) + 1) +
             ", \"manualId\": " + num(s.manualId) + ", \"mappings\": [{\"rankId\": " + num(s.rankId) +
             ", \"lowKey\": " + num(manual.lowKey) + ", \"highKey\": " + num(manual.highKey) + ", \"offset\": 0}]}";
    }
    j += "\n ],\n \"couplers\": [";
    for (std::size_t i = 0; i < plan.couplers.size(); ++i) {
        const DemoCoupler& c = plan.couplers[i];
        j += i ? ",\n  " : "\n  ";
        j += "{\"id\": " + jsonQuoted(c.id) + ", \"name\": " + jsonQuoted(c.name) +
             ", \"inputManualId\": " + num(c.inputManualId) + ", \"outputManualId\": " + num(c.outputManualId) +
             ", \"offset\": " + num(c.offset) +
             (c.id == "swell_to_great" ? ", \"cresc\": " + num(static_cast<int>(plan.stops.size()) + 1) : std::string()) +
             ", \"visible\": true}";
    }
    j += "\n ],\n";
    j += demoTremulantsJson(plan);
    j += demoRegistrationAidsJson(plan);
    j += demoSwellAndNoiseJson(plan);
    j += "\n}\n";
    return j;
}

std::string writeDemoSamples(const DemoOrganPlan& plan, const std::filesystem::path& sampleRoot,
                             const DemoProgress& progress, const DemoCheckpoint& checkpoint) {
    const DemoOrganOptions& o = plan.options;
    std::uint64_t bytes = 0;
    std::uint64_t recordings = kFnv1aOffsetBasis;
    int ranksWritten = 0;
    const auto writeSample = [&](const std::filesystem::path& relative, const std::string& wav) {
        if (checkpoint) checkpoint();
        writeFile(sampleRoot / relative, wav);
        bytes += wav.size();
        fnv1aUpdate(recordings, relative.generic_string());
        fnv1aUpdate(recordings, std::string_view("\0", 1));
        fnv1aUpdate(recordings, wav);
    };
    for (const DemoRank& rank : plan.ranks) {
        const DemoTremulant* tremulant = tremulantOf(plan, rank);
        for (const DemoPerspective& perspective : plan.perspectives) {
            for (int note : rank.notes) {
                PipeVoice voice = voiceFor(rank, perspective, note);
                if (rank.damperMs > 0) {
                    // Struck once, ringing on: the damper ends it when the key is let go.
                    writeSample(demoSamplePath(rank, perspective, "Main", note),
                                encodeWav24(synthesiseStruck(voice, o.sampleRate, struckSeconds(o))));
                    continue;
                }
                if (o.releaseDecaySeconds > 0) voice.releaseSeconds *= o.releaseDecaySeconds / 0.05;
                writeSample(demoSamplePath(rank, perspective, "Main", note),
                            encodeWav24(synthesiseMain(voice, o.sampleRate, o.mainSeconds)));
                // A note held longer has filled more of the room and rings longer: R0 follows a
                // long hold, R2 a medium one, R1 a short note. The player keeps a looped pipe only
                // with all three releases.
                for (const auto& [layer, share] : kReleaseShares) {
                    PipeVoice release = voice;
                    release.releaseSeconds *= share;
                    writeSample(demoSamplePath(rank, perspective, layer, note),
                                encodeWav24(synthesiseRelease(release, o.sampleRate, share * o.releaseSeconds)));
                }
                if (tremulant != nullptr) {
                    // The pipe again with the tremulant running: held ("Tr") and let go ("RTr", as R0).
                    const PipeVoice trembling = withTremulant(voice, *tremulant);
                    writeSample(demoSamplePath(rank, perspective, "Tr", note),
                                encodeWav24(synthesiseMain(trembling, o.sampleRate, tremulantSeconds(o))));
                    writeSample(demoSamplePath(rank, perspective, "RTr", note),
                                encodeWav24(synthesiseRelease(trembling, o.sampleRate, o.releaseSeconds)));
                }
            }
        }
        if (progress) progress(++ranksWritten, static_cast<int>(plan.ranks.size()), bytes);
    }
    for (const DemoNoise& noise : o.noises ? synthesiseDemoNoises(o.sampleRate) : std::vector<DemoNoise>{}) {
        writeSample(std::filesystem::path(kDemoNoiseFolder) / noise.file, encodeWav24(noise.recording));
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(recordings));
    return "demo-" + std::to_string(o.sampleRate) + "-" + hex;
}

std::uint64_t estimateDemoOrganBytes(const DemoOrganOptions& o) {
    // Every rank has at most 61 sampled notes; each note has a main and three releases per
    // perspective, stereo 24-bit, plus headroom for headers, loop alignment and the documents.
    const double notes = 61.0 / std::max(1, o.noteStep) + 1.0;
    double releaseShares = 0;
    for (const auto& [layer, share] : kReleaseShares) releaseShares += share;
    const double seconds = std::max(o.mainSeconds, 64.0 / o.sampleRate) + releaseShares * o.releaseSeconds;
    const double perSecond = notes * std::max(1, o.perspectives) * 6.0 * o.sampleRate * 1.1;
    const double perRank = perSecond * seconds + notes * std::max(1, o.perspectives) * 3.0 * 512.0;
    // The tremulant's two recordings of one rank, and the Glockenspiel's struck bars.
    const double extras = (o.tremulant ? perSecond * (tremulantSeconds(o) + 64.0 / o.sampleRate + o.releaseSeconds) : 0.0) +
                          (o.glockenspiel ? perSecond * struckSeconds(o) : 0.0);
    return static_cast<std::uint64_t>(perRank * std::max(1, o.ranks) + extras + 4.0 * 1024 * 1024);
}

bool holdsDemoOrgan(const std::filesystem::path& folder) {
    // Looked at without becoming an input of the run: the folder is what a new build replaces.
    // A regular file only, never waited on, of at most an organ document's size.
    platform::RandomAccessFile file;
    std::uint64_t size = 0;
    if (!file.open(folder / "organ.json", platform::RandomAccessFile::Mode::buffered) || !file.size(size) ||
        size > organ::kMaxOrganDocumentBytes)
        return false;
    std::string text(static_cast<std::size_t>(size), '\0');
    if (size > 0 && !file.readAt(0, text.data(), size)) return false;
    try {
        const JsonValue root = parseJson(text);
        const JsonValue* organ = root.find("organ");
        const JsonValue* id = organ != nullptr ? organ->find("id") : nullptr;
        // Any shape's: "sonnarius-demo", or "sonnarius-demo-" and its 8 hex digits.
        const std::string prefix = std::string(kDemoOrganId) + "-";
        return id != nullptr && id->isString() &&
               (id->text == kDemoOrganId ||
                (id->text.size() == prefix.size() + 8 && id->text.compare(0, prefix.size(), prefix) == 0));
    } catch (const std::exception&) {
        return false;
    }
}

void writeDemoOrgan(const std::filesystem::path& folder, const DemoOrganOptions& options,
                    const DemoProgress& progress, const DemoCheckpoint& checkpoint) {
    DemoOrganPlan plan = makeDemoOrganPlan(options);
    const std::string recordings = writeDemoSamples(plan, folder, progress, checkpoint);
    const std::string organ = demoOrganJson(plan, recordings);
    writeFile(folder / "organ.json", organ);
    writeFile(folder / "logic.json", makeOrganLogicJson(organ));
}

}  // namespace sonnarius::demo
