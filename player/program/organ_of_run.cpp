#include "player/program/organ_of_run.h"

#include "common/shown_name.h"
#include "player/organ/organ_project.h"
#include "player/organ/organ_startup.h"
#include "player/program/engine_assembly.h"
#include "player/program/midi_routing.h"

namespace sonnarius::program {

OrganOfRun readOrganOfRun(const std::string& path) {
    OrganOfRun run;
    organ::loadCurrentOrgan(path);
    run.document = organ::readOrganDocument(path);
    try {
        run.tremulants = loadSampledTremulants(run.document);
    } catch (const std::runtime_error& e) {
        // Named as the organ reader names its failures.
        throw std::runtime_error(shownName(path) + ": " + e.what());
    }
    run.organ = organ::currentOrgan();
    return run;
}

std::string bindOrganSettings(const OrganOfRun& organ, RunOptions& options) {
    if (std::string refused = resolveMidiRouting(*organ.organ, options); !refused.empty()) return refused;
    startOrganSettings(options, organ.document);
    return {};
}

}  // namespace sonnarius::program
