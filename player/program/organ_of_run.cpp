/*
 * Takes a run's organ and logic documents from their paths to checked, in-memory form, then ties
 * the run's options to the result. The calls build on one another through one OrganOfRun:
 * readOrganOfRun fills its organ, document and tremulants, and both readLogicOfRun and
 * bindOrganSettings dereference that organ pointer. The two readers report failure by throwing,
 * while bindOrganSettings returns its refusal as text.
 */
#include "player/program/organ_of_run.h"

#include "common/shown_name.h"
#include "player/base/file_contents.h"
#include "player/engine/living/logic_pedals.h"
#include "player/logic/logic_loading.h"
#include "player/logic/organ_routing.h"
#include "player/organ/enclosures.h"
#include "player/organ/organ_project.h"
#include "player/organ/organ_startup.h"
#include "player/program/engine_assembly.h"
#include "player/program/midi_routing.h"
#include "player/program/organ_loading.h"

namespace sonnarius::program {

OrganOfRun readOrganOfRun(const std::string& path) {
    OrganOfRun run;
    run.document = organ::readOrganDocument(path);
    organ::loadCurrentOrgan(path, run.document);
    try {
        run.tremulants = loadSampledTremulants(run.document);
    } catch (const std::runtime_error& e) {
        // Named as the organ reader names its failures.
        throw std::runtime_error(shownName(path) + ": " + e.what());
    }
    // Taken only after loadCurrentOrgan has installed the organ; the run holds a plain pointer and
    // does not own it.
    run.organ = organ::currentOrgan();
    return run;
}

std::string readLogicDocument(const std::string& path) {
    try {
        return base::readDocument(path);
    } catch (const base::DocumentRefused& e) {
        throw std::runtime_error(std::string("Cannot open logicjson file: ") + e.what());
    }
}

std::unique_ptr<logic::LogicRuntime> readLogicOfRun(OrganOfRun& organ, const std::string& path) {
    // Read outside the try below, so an unreadable file keeps its own message and is not rethrown
    // as LogicDoesNotFit.
    std::string text = readLogicDocument(path);
    auto compiled = std::make_unique<logic::LogicRuntime>();
    try {
        // Every rank gets a row: the rows the loading gives are some of these, and a logic that
        // fails with all of them fails with fewer.
        const std::map<std::int32_t, std::int32_t> rows = logic::rankRowsOfOrgan(*organ.organ);
        logic::LogicRuntime& runtime = *compiled;
        // The routing table and the loading get the same row map, so both number the ranks alike.
        logic::loadOrganLogic(runtime, text, logic::buildDirectRoutingTable(*organ.organ, rows), rows);
        if (!checkTremulantLogic(organ.tremulants, runtime)) throw std::runtime_error(kTremulantLogicMissing);
        // Each swell box follows its pedal's property (a damaged section has no boxes, which the
        // assembly says).
        std::vector<organ::EnclosureConfig> boxes;
        std::vector<std::string> perspectives;
        for (const organ::OrganPerspective& p : organ.organ->perspectives) perspectives.push_back(p.id);
        try {
            boxes = organ::loadEnclosures(organ.document, perspectives);
        } catch (const std::exception&) {
        }
        engine::living::LogicEnclosurePedals pedals;
        // When loadEnclosures threw, boxes is still empty and whatever bind returns is ignored;
        // otherwise a non-empty name ends the check.
        if (const std::string missing = pedals.bind(runtime, boxes); !boxes.empty() && !missing.empty())
            throw std::runtime_error(swellPedalMissingText(missing));
    } catch (const std::runtime_error& e) {
        throw LogicDoesNotFit(shownName(path) + ": " + e.what());
    }
    // Moved only after every check has passed: a throw above leaves organ.logic as it was, and the
    // loading still needed the text.
    organ.logic = std::move(text);
    return compiled;
}

std::string bindOrganSettings(const OrganOfRun& organ, RunOptions& options) {
    if (std::string refused = resolveMidiRouting(*organ.organ, options); !refused.empty()) return refused;
    startOrganSettings(options, organ.document);
    return {};
}

}  // namespace sonnarius::program
