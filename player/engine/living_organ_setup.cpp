/*
 * Assembles what one organ needs beyond its plain voices: polyphony management, swell boxes, wind
 * and noises, all held in one set on the heap. makeLivingOrgan applies the options, parses the
 * document, lets the configure helpers fill the set, and then wires what exists into a
 * LivingOrgan, with a null pointer for what does not. A document that cannot be parsed throws,
 * while failing boxes or noises only leave a message and the rest carries on. Without polyphony,
 * boxes and noise the set comes back with no LivingOrgan made.
 */
#include "player/engine/living_organ_setup.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "common/json_parser.h"
#include "player/organ/json_reading.h"
#include "player/organ/noise_config.h"

namespace sonnarius::engine {
namespace {

// An option left unset keeps the value the settings already hold. The stages come as a bit mask: 5
// (binary 101) switches on stages 0 and 2 and switches the others off.
void applyPolyOptions(PolyphonySettings& s, const LivingOrganOptions& o) {
    s.enabled.store(o.polyManager);
    if (o.polyLimit) s.limit.store(*o.polyLimit);
    if (o.fadeAtPercent) s.fadeAtPercent.store(*o.fadeAtPercent);
    for (std::size_t k = 0; k < kPolyStages; ++k) s.stageFlags[k].store((o.polyStages >> k) & 1u);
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
        out[organ::truncateToInt(id->number)] = organ::memberIntOr(rank, "expression", 0);
    }
    return out;
}

// Links ranks to boxes through the expression number both carry. Box numbers in rankBox start at
// 1, leaving 0 for a rank in no box: a rank with expression 3 gets 1 if the first box has
// rankExpression 3.
void configureBoxes(LivingOrganSet& set, const organ::Organ& organ, const JsonValue& root,
                    const std::string& documentText, const std::map<std::int32_t, std::int32_t>& rankRows,
                    std::uint32_t rate) {
    std::vector<std::string> perspectiveIds;
    for (const organ::OrganPerspective& p : organ.perspectives) perspectiveIds.push_back(p.id);
    try {
        set.boxes = organ::loadEnclosures(documentText, perspectiveIds);
    } catch (const std::exception& e) {
        set.messages.push_back(std::string("Swell boxes unavailable: ") + e.what());
        set.boxes.clear();
    }
    if (set.boxes.empty()) return;
    std::int32_t rows = 0;
    // Rows may have gaps, so the length comes from the highest row, not from the count: rows 0 and
    // 4 need five entries.
    for (const auto& [id, row] : rankRows) rows = std::max(rows, row + 1);
    std::vector<std::int32_t> rankBox(static_cast<std::size_t>(rows), 0);
    const std::map<int, int> expressions = rankExpressions(root);
    for (const auto& [id, row] : rankRows) {
        const auto e = expressions.find(id);
        if (e == expressions.end() || e->second <= 0) continue;
        for (std::size_t b = 0; b < set.boxes.size(); ++b) {
            // No break here: of several boxes with the same expression the last one wins.
            if (set.boxes[b].rankExpression == e->second)
                rankBox[static_cast<std::size_t>(row)] = static_cast<std::int32_t>(b) + 1;
        }
    }
    set.enclosures.configure(set.boxes, static_cast<std::int32_t>(rate), rankBox);
}

// One chest per division; every rank draws from its division's chest.
void configureWind(LivingOrganSet& set, const organ::Organ& organ, const std::map<std::int32_t, std::int32_t>& rankRows,
                   const LivingOrganOptions& options) {
    std::map<std::string, std::int32_t> chests;
    for (const organ::OrganDivision& d : organ.divisions) {
        // The map's size numbers the chests from 0. A repeated division id adds nothing to the
        // map, so the next new division gets that same number.
        const auto index = static_cast<std::int32_t>(chests.size());
        chests.emplace(d.id, index);
        set.wind.setChest(index, 5, 0);
    }
    for (const auto& [id, row] : rankRows) {
        const auto rank = organ.ranks.find(id);
        if (rank == organ.ranks.end()) continue;
        WindRankEntry entry;
        entry.rankId = id;
        const auto chest = chests.find(rank->second.divisionId);
        // A rank whose division is unknown gets −1, an index that no chest has.
        entry.chest = chest != chests.end() ? chest->second : -1;
        entry.baseHarmonic = static_cast<float>(rank->second.baseHarm);
        entry.percussive = rank->second.percussive ? 1 : 0;
        set.wind.setPipe(row, entry);
    }
    set.wind.recomputeStaticDemand();
    // Negative stands for unset and gives 100; 0 turns the wind off and 250 is cut to 200.
    set.windVoicing.windPercent = options.windPercent < 0 ? 100.0 : std::clamp(options.windPercent, 0, 200);
    set.windVoicing.brightnessLowpass = options.windLowpass;
}

void configureNoise(LivingOrganSet& set, const std::string& documentText, const std::filesystem::path& sampleRoot,
                    std::uint32_t rate) {
    if (!organ::hasNoiseSections(documentText)) return;
    try {
        organ::NoiseConfig config;
        organ::loadNoiseConfig(config, documentText);
        if (config.assets.empty()) return;
        auto noise = std::make_unique<NoiseEngine>();
        noise->configure(config, sampleRoot, rate);
        char line[160];
        std::snprintf(line, sizeof line, "Noise RAM ready: %zu/%zu assets, %zu triggers, %.1f MiB",
                      noise->loadedSamples(), config.assets.size(),
                      static_cast<std::size_t>(config.keyNoises + config.blowerNoises + config.effectBindings.size()),
                      static_cast<double>(noise->ramUsed()) / (1024.0 * 1024.0));
        set.messages.emplace_back(line);
        // The engine goes into the set before the mix is made, because the mix is built on a
        // reference to it; moving the pointer does not move the engine.
        set.noise = std::move(noise);
        set.effectBindings = config.effectBindings;
        set.noiseMix = std::make_unique<NoiseMix>(*set.noise, nullptr);
    } catch (const std::exception& e) {
        set.messages.push_back(std::string("Noise RAM unavailable: ") + e.what());
        // An exception from making the mix arrives after the engine was stored, so both are
        // cleared rather than leaving one without the other.
        set.noise.reset();
        set.noiseMix.reset();
    }
}

}  // namespace

std::unique_ptr<LivingOrganSet> makeLivingOrgan(const organ::Organ& organ, const std::string& documentText,
                                                const std::filesystem::path& sampleRoot,
                                                const std::map<std::int32_t, std::int32_t>& rankRows, VoicePool& pool,
                                                std::uint32_t sampleRate, const LivingOrganOptions& options,
                                                EnclosurePedals* pedals, const VoiceBandSource* bands) {
    auto set = std::make_unique<LivingOrganSet>(rankRows.size());
    applyPolyOptions(set->settings, options);
    JsonValue root;
    try {
        root = parseJson(documentText);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("organ document: ") + e.what());
    }
    configureBoxes(*set, organ, root, documentText, rankRows, sampleRate);
    configureWind(*set, organ, rankRows, options);
    configureNoise(*set, documentText, sampleRoot, sampleRate);

    LivingOrganParts parts;
    if (options.polyManager != 0) {
        set->poly = std::make_unique<PolyManager>(set->settings, pool, bands != nullptr ? *bands : set->bands,
                                                  set->ring, sampleRate);
        // PolyLogs keeps references to the set's settings and ring, so both must stay at their
        // address as long as the logs live.
        set->logs = std::make_unique<PolyLogs>(set->settings, set->ring, options.referenceRoot);
        parts.poly = set->poly.get();
    }
    if (set->enclosures.count() > 0) {
        parts.enclosures = &set->enclosures;
        parts.pedals = pedals;
    }
    parts.noise = set->noise.get();
    parts.noiseMix = set->noiseMix.get();
    // Callers must expect a set whose organ was not made, though its messages and wind are filled
    // in.
    if (parts.poly == nullptr && parts.enclosures == nullptr && parts.noise == nullptr) return set;
    // The wind sounds only with something else of the living organ: alone it changes nothing
    // that the render hears yet (its voicing reaches pipes through the voicing threads).
    parts.wind = &set->wind;
    set->organ = std::make_unique<LivingOrgan>(parts, pool, sampleRate);
    return set;
}

}  // namespace sonnarius::engine
