/*
 * Turns an organ document and the player options into a LivingOrganSet. The JSON is parsed up
 * front, then four configure steps fill the set in turn: swell boxes, wind, pitch drawing, noise.
 * The box and noise loaders are given the document text rather than the parsed tree. Afterwards
 * the parts that apply are linked by plain pointers into LivingOrganParts, and a LivingOrgan is
 * built over the pool. That linking has to come last, because it reads the wind percent, the
 * drawing strength and the objects which the configure steps left in the set.
 */
#include "player/engine/living/living_organ_setup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "common/json_parser.h"
#include "player/organ/json_reading.h"
#include "player/organ/noise_config.h"

namespace sonnarius::engine::living {
namespace {

// Options without a value are skipped, so those settings keep the value they were constructed
// with. The on/off mode, the stage flags and the decision recording have no such "not given" state
// and are written on every call.
void applyPolyOptions(polyphony::PolyphonySettings& s, const LivingOrganOptions& o) {
    s.enabled.store(o.polyManager);
    if (o.polyLimit) s.limit.store(*o.polyLimit);
    if (o.fadeAtPercent) s.fadeAtPercent.store(*o.fadeAtPercent);
    // One flag per stage from the bit of the same number: 0x05 switches on stages 0 and 2 and
    // clears the others. Bits at or above kPolyStages are not looked at.
    for (std::size_t k = 0; k < polyphony::kPolyStages; ++k) s.stageFlags[k].store((o.polyStages >> k) & 1u);
    s.recordDecisions.store(o.polyDebug ? 1 : 0);
    if (o.polyFloorTenthsDb) s.floorTenthsDb.store(*o.polyFloorTenthsDb);
    if (o.polyMarginTenthsDb) s.marginMaxTenthsDb.store(*o.polyMarginTenthsDb);
    if (o.polySilenceTenthsDb) s.silenceTenthsDb.store(*o.polySilenceTenthsDb);
}

// Rank id → the rank's "expression" number in the document (0 when it has none).
std::map<int, int> rankExpressions(const JsonValue& root) {
    std::map<int, int> out;
    const auto* ranks = organ::arrayMember(root, "ranks");
    if (ranks == nullptr) return out;
    for (const JsonValue& rank : *ranks) {
        if (!rank.isObject()) continue;
        const JsonValue* id = rank.find("id");
        if (id == nullptr || !id->isNumber()) continue;
        // Ids are truncated to integers; when two ranks end up with the same id, the later one in
        // the document wins.
        out[organ::truncateToInt(id->number)] = organ::memberIntOr(rank, "expression", 0);
    }
    return out;
}

// Loads the swell boxes and tells the enclosures which box each rank row sits in. The link is the
// "expression" number: a rank belongs to the box whose rankExpression equals its own.
void configureBoxes(LivingOrganSet& set, const organ::Organ& organ, const JsonValue& root,
                    const std::string& documentText, const std::map<std::int32_t, std::int32_t>& rankRows,
                    std::uint32_t rate) {
    std::vector<std::string> perspectiveIds;
    for (const organ::OrganPerspective& p : organ.perspectives) perspectiveIds.push_back(p.id);
    try {
        set.boxes = organ::loadEnclosures(documentText, perspectiveIds);
    } catch (const std::exception& e) {
        // A box section that cannot be read costs only the boxes: the list is emptied, the return
        // below leaves the enclosures unconfigured, and the set-up goes on.
        set.messages.push_back(std::string("Swell boxes unavailable: ") + e.what());
        set.boxes.clear();
    }
    if (set.boxes.empty()) return;
    // Sized by the highest row, not by the number of ranks, because rankBox is indexed by row:
    // rows 0, 1 and 4 need five entries.
    std::int32_t rows = 0;
    for (const auto& [id, row] : rankRows) rows = std::max(rows, row + 1);
    // Holds the box index plus one, so that 0 can mean "in no box". A rank whose expression is
    // missing, zero or negative keeps the 0.
    std::vector<std::int32_t> rankBox(static_cast<std::size_t>(rows), 0);
    const std::map<int, int> expressions = rankExpressions(root);
    for (const auto& [id, row] : rankRows) {
        const auto e = expressions.find(id);
        if (e == expressions.end() || e->second <= 0) continue;
        for (std::size_t b = 0; b < set.boxes.size(); ++b) {
            // With boxes of rankExpression 1 and 3, a rank of expression 3 matches at b = 1 and
            // stores 2. The search does not stop at a match, so of several boxes with the same
            // number the last one counts.
            if (set.boxes[b].rankExpression == e->second)
                rankBox[static_cast<std::size_t>(row)] = static_cast<std::int32_t>(b) + 1;
        }
    }
    set.enclosures.configure(set.boxes, static_cast<std::int32_t>(rate), rankBox);
}

// The rank objects of the document by id.
std::map<int, const JsonValue*> rankObjects(const JsonValue& root) {
    // The values point into `root`, so the map is usable only while that tree lives and stays
    // unchanged.
    std::map<int, const JsonValue*> out;
    const auto* ranks = organ::arrayMember(root, "ranks");
    if (ranks == nullptr) return out;
    for (const JsonValue& rank : *ranks) {
        const JsonValue* id = rank.isObject() ? rank.find("id") : nullptr;
        if (id != nullptr && id->isNumber()) out[organ::truncateToInt(id->number)] = &rank;
    }
    return out;
}

// A finite number under organ.<section>.<key>, or null.
const JsonValue* organSetting(const JsonValue& root, const char* section, const char* key) {
    // Each level is checked for being an object before it is searched, so a missing or wrongly
    // typed section gives null, the same as a missing key.
    const JsonValue* organ = root.isObject() ? root.find("organ") : nullptr;
    const JsonValue* part = organ != nullptr && organ->isObject() ? organ->find(section) : nullptr;
    return part != nullptr && part->isObject() ? organ::finiteNumberMember(*part, key) : nullptr;
}

// Rounds to a whole number first (halves away from zero), then limits: with 0..200, 79.6 gives 80
// and 250 gives 200.
double rounded(double v, double lo, double hi) { return std::clamp(std::round(v), lo, hi); }

// The string member `key` of an object, or `fallback`.
std::string stringOr(const JsonValue& object, const char* key, const std::string& fallback) {
    // A member of another type counts as missing and gives the fallback too.
    const JsonValue* v = object.isObject() ? object.find(key) : nullptr;
    return v != nullptr && v->isString() ? v->text : fallback;
}

// A finite number member `key` of an object, or `fallback`.
double numberOr(const JsonValue& object, const char* key, double fallback) {
    const JsonValue* v = object.isObject() ? organ::finiteNumberMember(object, key) : nullptr;
    return v != nullptr ? v->number : fallback;
}

// The wind of the organ document: the reservoir of organ.windModel, one chest per distinct
// (divisionId, chest) of the loaded ranks with its drop and isolation from organ.windModel.chests,
// and each loaded rank's own wind response. A rank the document does not list gets no wind entry.
void configureWind(LivingOrganSet& set, const JsonValue& root, const std::map<std::int32_t, std::int32_t>& rankRows,
                   const LoadedPipes* loaded, const LivingOrganOptions& options) {
    // An exception in this block keeps what was configured before it. The demand and the wind
    // percent are still set below, so the wind stays usable with the ranks that got in.
    try {
        const JsonValue* organ = root.isObject() ? root.find("organ") : nullptr;
        const JsonValue* model = organ != nullptr && organ->isObject() ? organ->find("windModel") : nullptr;
        if (model != nullptr && !model->isObject()) model = nullptr;
        const JsonValue* reservoir = model != nullptr ? model->find("reservoir") : nullptr;
        // Without a reservoir object the wind model keeps the values it was constructed with; the
        // fallbacks here serve a reservoir that names only some of its members.
        if (reservoir != nullptr && reservoir->isObject()) {
            set.wind.configure(numberOr(*reservoir, "regulationSeconds", 0.8),
                               numberOr(*reservoir, "overshootPercent", 5), numberOr(*reservoir, "maxFlow", 120));
        }
        const JsonValue* chestList = model != nullptr ? model->find("chests") : nullptr;
        if (chestList != nullptr && !chestList->isArray()) chestList = nullptr;
        const std::map<int, const JsonValue*> objects = rankObjects(root);
        // The chest number is compared as the double it is in the document, so 1 and 1.5 are two
        // chests.
        std::map<std::pair<std::string, double>, std::int32_t> chests;  // in the order loaded ranks name them
        for (const auto& [id, row] : rankRows) {
            // Skipped before its chest is looked up, so a rank without loaded pipes neither takes
            // a chest index nor adds an entry.
            if (loaded != nullptr && !loaded->rankLoaded(row)) continue;
            const auto object = objects.find(id);
            if (object == objects.end()) continue;
            const JsonValue& rank = *object->second;
            const std::pair<std::string, double> key{stringOr(rank, "divisionId", ""), numberOr(rank, "chest", 1)};
            auto chest = chests.find(key);
            if (chest == chests.end()) {
                // Chests are numbered as they first turn up: the first pair gets 0, the next new
                // pair 1, and a later rank with a known pair reuses its index.
                const auto index = static_cast<std::int32_t>(chests.size());
                // Once the indices 0..kMaxWindIndex are used up, a rank that would need a new
                // chest gets no wind entry. Ranks on a chest already numbered still get theirs.
                if (index >= kMaxWindIndex + 1) continue;
                chest = chests.emplace(key, index).first;
                double drop = 5, isolation = 0;
                if (chestList != nullptr) {
                    // The first chest entry with the same division and number decides. An entry
                    // without a number counts as chest 1, just as a rank does; with no match the
                    // chest keeps 5 % drop and no isolation.
                    for (const JsonValue& c : chestList->elements) {
                        if (!c.isObject() || stringOr(c, "divisionId", "") != key.first ||
                            numberOr(c, "chest", 1) != key.second)
                            continue;
                        drop = numberOr(c, "channelDropPercent", 5);
                        isolation = numberOr(c, "isolationPercent", 0);
                        break;
                    }
                }
                set.wind.setChest(index, drop, isolation);
            }
            WindRankEntry entry;
            entry.rankId = id;
            entry.chest = chest->second;
            entry.baseHarmonic = static_cast<float>(numberOr(rank, "baseHarm", 8));
            entry.consumption = static_cast<float>(numberOr(rank, "windConsumption", 1));
            entry.pitchCoefficient = static_cast<float>(numberOr(rank, "windPitchCentsPer10Pct", 3.5));
            entry.levelCoefficient = static_cast<float>(numberOr(rank, "windLevelDbPer10Pct", 0.9));
            entry.brightnessCoefficient = static_cast<float>(numberOr(rank, "windBrightnessDbPer10Pct", 1));
            const JsonValue* percussive = rank.find("percussive");
            // Only a JSON true counts; a number or a string leaves the rank non-percussive.
            entry.percussive = percussive != nullptr && percussive->isBool() && percussive->boolean ? 1 : 0;
            set.wind.setPipe(row, entry);
        }
    } catch (const std::exception& e) {
        set.messages.push_back(std::string("Wind defaults: ") + e.what());
    }
    // Has to follow the last setPipe, as the demand depends on the rank entries. It stands outside
    // the try so that it also runs after an exception.
    set.wind.recomputeStaticDemand();
    double organPercent = 0;  // the organ's own wind effect; none unless it says
    if (const JsonValue* v = organSetting(root, "windModel", "defaultEffectPercent"))
        organPercent = rounded(v->number, 0, 200);
    // Only a negative option falls back to the organ's value. An explicit 0 therefore switches the
    // wind effect off even where the document asks for one.
    set.windVoicing.windPercent = options.windPercent < 0 ? organPercent : std::clamp(options.windPercent, 0, 200);
    set.windVoicing.brightnessLowpass = options.windLowpass;
}

// The base harmonic of each listed pipe of a rank object ("pipes"[]."baseHarm"), by MIDI note.
std::map<int, double> pipeBaseHarmonics(const JsonValue& rank) {
    std::map<int, double> out;
    const JsonValue* pipes = rank.find("pipes");
    if (pipes == nullptr || !pipes->isArray()) return out;
    for (const JsonValue& pipe : pipes->elements) {
        const JsonValue* note = pipe.isObject() ? pipe.find("note") : nullptr;
        const JsonValue* harm = pipe.isObject() ? organ::finiteNumberMember(pipe, "baseHarm") : nullptr;
        // A pipe needs both a note and a finite harmonic to be listed; the others fall back to
        // their rank's harmonic in configureDrawing. Of two entries for one note the later wins.
        if (note != nullptr && note->isNumber() && harm != nullptr) out[organ::truncateToInt(note->number)] = harm->number;
    }
    return out;
}

// Every pipe's coupling for the pitch drawing: pipes sound together by their sounding note (the
// key moved by the pipe's base harmonic), related by division and chest, weighted by the rank's
// influence and sensitivity. A pipe draws only with a recorded pitch (its deviation from its
// sounding note is where the drawing starts); percussive ranks take no part.
void configureDrawing(LivingOrganSet& set, const organ::Organ& organ, const JsonValue& root,
                      const std::map<std::int32_t, std::int32_t>& rankRows, const LoadedPipes* loaded,
                      const LivingOrganOptions& options) {
    double strength = 0;  // none unless the organ says
    if (const JsonValue* v = organSetting(root, "pipeCoupling", "defaultStrengthPercent"))
        strength = rounded(v->number, 0, 100);
    // Rounded in whole milliseconds, at most five seconds: 0.3004 s becomes 300.4, then 300, then
    // 0.3 s. Without this member the set's own default stays.
    if (const JsonValue* v = organSetting(root, "pipeCoupling", "defaultTimeSeconds"))
        set.attractionSeconds = rounded(v->number * 1000.0, 0, 5000) / 1000.0;
    if (options.attractionTimeMs >= 0) set.attractionSeconds = std::clamp(options.attractionTimeMs, 0, 5000) / 1000.0;
    set.attractionPercent = options.attractionPercent < 0 ? strength : std::clamp(options.attractionPercent, 0, 100);
    // With the drawing off the coupling table is left unfilled and `interaction` stays null, which
    // makeLivingOrgan checks before it connects the pitch drawing.
    if (set.attractionPercent <= 0) return;
    const std::map<int, const JsonValue*> objects = rankObjects(root);
    // Numbered over all ranks of the document, loaded or not. Only equality of the numbers can be
    // meant by "same division"; -1 below stands for a division not found here.
    std::map<std::string, std::int32_t> divisions;  // in the order the ranks name them
    if (const auto* ranks = organ::arrayMember(root, "ranks")) {
        for (const JsonValue& rank : *ranks) {
            const JsonValue* d = rank.isObject() ? rank.find("divisionId") : nullptr;
            if (d != nullptr && d->isString() && divisions.count(d->text) == 0)
                divisions.emplace(d->text, static_cast<std::int32_t>(divisions.size()));
        }
    }
    for (const auto& [id, row] : rankRows) {
        const auto rank = organ.ranks.find(id);
        if (rank == organ.ranks.end()) continue;
        // One entry serves the whole rank: division, chest, influence and sensitivity are set
        // once, and the key loop overwrites the remaining fields for each pipe before storing it.
        PipeCouplingEntry entry;
        const auto division = divisions.find(rank->second.divisionId);
        entry.division = division != divisions.end() ? division->second : -1;
        std::map<int, double> pipeHarmonics;
        if (const auto object = objects.find(id); object != objects.end()) {
            const JsonValue& o = *object->second;
            if (const JsonValue* c = o.find("chest"); c != nullptr && c->isNumber())
                entry.chest = organ::truncateToInt(c->number);
            // Percent to a factor: 25 becomes 0.25, and values outside 0..100 are limited. A
            // missing member leaves the entry's default.
            if (const JsonValue* v = organ::finiteNumberMember(o, "couplingInfluencePct"))
                entry.influence = static_cast<float>(std::clamp(v->number, 0.0, 100.0) / 100.0);
            if (const JsonValue* v = organ::finiteNumberMember(o, "couplingSensitivityPct"))
                entry.sensitivity = static_cast<float>(std::clamp(v->number, 0.0, 100.0) / 100.0);
            pipeHarmonics = pipeBaseHarmonics(o);
        }
        for (std::int32_t k = 0; k < PipeVoicingTable::kKeys; ++k) {
            // Table column 0 is MIDI note 36, so the pipe's own harmonic is looked up by note
            // while the table and the recorded pitch use the column.
            entry.key = k + 36;
            const auto harmonic = pipeHarmonics.find(entry.key);
            const double baseHarm = harmonic != pipeHarmonics.end() ? harmonic->second : rank->second.baseHarm;
            // Harmonic 8 sounds at the key itself. For key 60, harmonic 16 is one octave up (72),
            // 4 one octave down (48), and 24 gives 12 × log2(3) = 19.02, rounded to note 79. A
            // harmonic of zero or less has no logarithm and counts as no shift.
            const double octaves = baseHarm > 0 ? std::log2(baseHarm / 8.0) : 0.0;
            entry.soundingNote = static_cast<std::int32_t>(std::lround(entry.key + 12.0 * octaves));
            const std::optional<double> pitch = loaded != nullptr ? loaded->recordedPitch(row, k) : std::nullopt;
            // In cents from the rounded sounding note: a recorded pitch of 71.93 against note 72
            // gives -7.
            entry.pitchDeviation = pitch ? static_cast<float>((*pitch - entry.soundingNote) * 100.0) : 0.0f;
            // Pipes that may not draw are stored all the same, with enabled 0. Without loaded
            // recordings there is no pitch, so this applies to every pipe.
            entry.enabled = pitch && !rank->second.percussive ? 1 : 0;
            set.couplings.set(row, k, entry);
        }
    }
    set.interaction = std::make_unique<PipeInteraction>(set.couplings);
}

void configureNoise(LivingOrganSet& set, const std::string& documentText, const std::filesystem::path& sampleRoot,
                    std::uint32_t rate) {
    // Messages and warnings are taken over before the engine is tested, so a load that produced no
    // engine still reports why.
    LoadedNoise loaded = loadOrganNoise(documentText, sampleRoot, rate);
    set.messages.insert(set.messages.end(), loaded.messages.begin(), loaded.messages.end());
    set.warnings.insert(set.warnings.end(), loaded.warnings.begin(), loaded.warnings.end());
    if (!loaded.engine) return;
    set.noise = std::move(loaded.engine);
    set.effectBindings = std::move(loaded.effectBindings);
    // Built from the engine in its final owner, so the move into set.noise has to come first.
    set.noiseMix = std::make_unique<NoiseMix>(*set.noise, nullptr);
}

}  // namespace

LoadedNoise loadOrganNoise(const std::string& documentText, const std::filesystem::path& sampleRoot,
                           std::uint32_t rate) {
    LoadedNoise loaded;
    // An organ without noise sections, or with sections but no assets, returns an empty result
    // with no message and no warning: having no noise is not an error.
    if (!organ::hasNoiseSections(documentText)) return loaded;
    try {
        organ::NoiseConfig config;
        organ::loadNoiseConfig(config, documentText);
        if (config.assets.empty()) return loaded;
        // Kept in a local until it is fully configured, so that an exception from configure
        // destroys it and no half-loaded engine reaches the caller.
        auto noise = std::make_unique<NoiseEngine>();
        // Noise recordings are read in every form the pipes are, by the pipes' readers.
        noise->configure(config, sampleRoot, rate, kNoiseSlots, kNoiseRamBudget, pipeSampleReaders());
        char line[160];
        std::snprintf(line, sizeof line, "Noise RAM ready: %zu/%zu assets, %zu triggers, %.1f MiB",
                      noise->loadedSamples(), config.assets.size(),
                      static_cast<std::size_t>(config.keyNoises + config.blowerNoises + config.effectBindings.size()),
                      static_cast<double>(noise->ramUsed()) / (1024.0 * 1024.0));
        loaded.messages.emplace_back(line);
        // A recording that was left out does not stop the load: the engine is still returned, with
        // one warning for each.
        for (const std::string& why : noise->leftOut())
            loaded.warnings.push_back("Noise left out: " + why + " (the organ's other noises play)");
        loaded.engine = std::move(noise);
        loaded.effectBindings = config.effectBindings;
    } catch (const std::exception& e) {
        loaded.warnings.push_back(std::string("Noise RAM unavailable: ") + e.what());
        loaded.engine.reset();
    }
    return loaded;
}

std::unique_ptr<LivingOrganSet> makeLivingOrgan(const organ::Organ& organ, const std::string& documentText,
                                                const std::filesystem::path& sampleRoot,
                                                const std::map<std::int32_t, std::int32_t>& rankRows,
                                                voice::VoicePool& pool, const LivingOrganOptions& options,
                                                const LivingOrganInputs& inputs) {
    const std::uint32_t sampleRate = pool.sampleRate();
    EnclosurePedals* pedals = inputs.pedals;
    kernels::PipeParamTables* params = inputs.params;
    const polyphony::VoiceBandSource* bands = inputs.bands;
    auto set = std::make_unique<LivingOrganSet>(rankRows.size());
    applyPolyOptions(set->settings, options);
    JsonValue root;
    try {
        // Unlike the boxes, wind and noise, a document that does not parse ends the set-up: the
        // error is passed on with a prefix and no set is returned.
        root = parseJson(documentText);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("organ document: ") + e.what());
    }
    configureBoxes(*set, organ, root, documentText, rankRows, sampleRate);
    configureWind(*set, root, rankRows, inputs.loaded, options);
    configureDrawing(*set, organ, root, rankRows, inputs.loaded, options);
    configureNoise(*set, documentText, sampleRoot, sampleRate);
    if (set->enclosures.count() > 0)
        set->messages.push_back("Per-pipe enclosure filters, expressions=" + std::to_string(set->enclosures.count()) +
                                ", releasing voices follow their box");

    LivingOrganParts parts;
    // Both 1 and 2 build the manager; which of them it is reaches the manager through
    // settings.enabled.
    if (options.polyManager != 0) {
        // The settings, the ring and the set's own band source are declared before `poly` in the
        // set, so they are destroyed after the manager that uses them. A band source from the
        // caller has no such protection and must outlive the set.
        set->poly = std::make_unique<polyphony::PolyManager>(set->settings, pool,
                                                             bands != nullptr ? *bands : set->bands, set->ring);
        set->logs = std::make_unique<polyphony::PolyLogs>(set->settings, set->ring, options.referenceRoot);
        parts.poly = set->poly.get();
    }
    if (set->enclosures.count() > 0) {
        parts.enclosures = &set->enclosures;
        parts.pedals = pedals;
    }
    parts.noise = set->noise.get();
    parts.noiseMix = set->noiseMix.get();
    // The wind and the drawing move the live records of sounding pipes; with both off the records
    // stay as designed and the organ plays exactly as without them.
    if (params != nullptr && (set->windVoicing.windPercent > 0 || set->attractionPercent > 0)) {
        // Either effect alone is enough: with the wind at 0 and a drawing strength of 50 the
        // voicing is still built. Without `params` there are no records to move, so neither effect
        // reaches a pipe.
        set->voicing = std::make_unique<LivePipeVoicing>(*params, set->wind, set->windVoicing,
                                                         static_cast<float>(sampleRate), options.couplingRestartCents);
        parts.voicing = set->voicing.get();
        // Null when only the wind is on; parts.pitch then keeps its null pointers and its strength
        // of 0.
        if (set->interaction != nullptr) {
            parts.pitch = {set->interaction.get(), &set->couplings, set->voicing.get(), set->attractionPercent,
                           set->attractionSeconds};
        }
    }
    // With nothing to do, `organ` stays null, but the set is still returned because its messages
    // and warnings are for the caller. A requested wind status alone is reason enough to go on.
    if (parts.poly == nullptr && parts.enclosures == nullptr && parts.noise == nullptr && parts.voicing == nullptr &&
        !options.windStatus)
        return set;
    // The wind steps with any part of the living organ (its status goes to the designer link).
    parts.wind = &set->wind;
    // LivingOrgan keeps plain pointers into the set and is declared after the parts they point to,
    // so it is destroyed before them. The pool and the pedals belong to the caller and must
    // outlive the set.
    set->organ = std::make_unique<LivingOrgan>(parts, pool);
    return set;
}

}  // namespace sonnarius::engine::living
