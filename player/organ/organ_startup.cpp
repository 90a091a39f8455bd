/*
 * Builds and checks an organ in a local pointer and moves it into the installed LoadedOrgan as the
 * last step, so a throw on the way leaves the installed one as it was.
 */
#include "player/organ/organ_startup.h"

#include <stdexcept>

#include "common/installed.h"
#include "common/shown_name.h"
#include "player/organ/loaded_organ.h"
#include "player/organ/organ_project.h"

namespace sonnarius::organ {

void checkPlayableOrgan(const Organ& organ) {
    if (organ.perspectives.empty()) {
        throw std::runtime_error("Organ JSON has no perspectives. Configure them in the designer.");
    }
    if (organ.manuals.empty()) throw std::runtime_error("Organ JSON has no manuals");
}

void loadCurrentOrgan(const std::string& organJsonPath) {
    loadCurrentOrgan(organJsonPath, readOrganDocument(organJsonPath));
}

void loadCurrentOrgan(const std::string& organJsonPath, const std::string& documentText) {
    std::unique_ptr<Organ> organ = makeOrgan(organFromDocument(documentText, organJsonPath));
    // Only the check is wrapped: its messages lack the file's name, while those of
    // organFromDocument already carry it.
    try {
        checkPlayableOrgan(*organ);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(shownName(organJsonPath) + ": " + e.what());
    }
    LoadedOrgan& loaded = Installed<LoadedOrgan>::get();
    loaded.organ = std::move(organ);
}

}  // namespace sonnarius::organ
