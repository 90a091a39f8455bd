// The player's documents in the settings folder: the first byte picks the reader, the rest is the
// document. 0 the organ preferences, 1 the tuning settings, 2 the perspective mixer, 3 a voicing
// profile (over a small voiced organ), 4 a custom temperament. Each reads what it can or refuses
// the document with its message; a temperament it takes has a name that prints on one line.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_parser.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/harness_owners.h"
#include "fuzz/support/voiced_organ.h"
#include "player/settings/custom_temperament.h"
#include "player/settings/organ_voicing.h"
#include "player/settings/perspective_mixer.h"
#include "player/settings/preferences_document.h"
#include "player/settings/tuning_settings.h"

namespace {

using namespace sonnarius;

settings::OrganVoicing* theVoicing = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::makeProcessOwners();
    theVoicing = new settings::OrganVoicing;
    theVoicing->buildOrganLayer(parseJson(fuzz::kVoicedOrgan), [](int) { return true; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
        case 0:
            try {
                (void)settings::parsePreferencesDocument(text, settings::kOrganPreferencesFormat, "fuzz-organ", true);
            } catch (const std::exception& e) {  // the store catches every exception as "unusable"
                fuzz::trace(e.what());
            }
            break;
        case 1: (void)settings::readTuningSettings(text, "fuzz-set", settings::TuningSettings{}, {}); break;
        case 2: {
            const std::vector<settings::PerspectiveMixerEntry> defaults =
                settings::mixerPerspectives({"close", "rear"}, settings::MixerValues{});
            std::vector<settings::PerspectiveMixerEntry> read;
            (void)settings::readPerspectiveMixer(text, "fuzz-set", defaults, read);
            break;
        }
        case 3:
            try {
                (void)settings::readVoicingProfile(text, *theVoicing);
            } catch (const std::runtime_error& e) {
                fuzz::trace(e.what());
            }
            break;
        case 4: {
            settings::CustomTemperament entry;
            bool claims = false;
            const std::string unusable = settings::parseCustomTemperament(text, entry, claims);
            if (unusable.empty() && (entry.name.find('\n') != std::string::npos || entry.id.empty()))
                __builtin_trap();
            if (!unusable.empty()) fuzz::trace(unusable);
            break;
        }
    }
    return 0;
}
