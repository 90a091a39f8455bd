#include "player/program/registration_aids_of_run.h"

#include <exception>

#include "player/registration/crescendo_definition.h"

namespace sonnarius::program {

namespace {

// Whether the organ project defines an enabled crescendo (the window shows its button); a faulty
// definition is the worker's to report.
bool crescendoDefined(const std::string& organDocument) {
    try {
        return registration::readCrescendoDefinition(organDocument).steps > 0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

RegistrationAids startRegistrationAids(RegistrationAidsOfRun& aids, const std::string& organDocument, AidsOfRun which,
                                       const registration::AidProfilesOfRun* profiles) {
    if (which == AidsOfRun::setterOnly) return RegistrationAids{&aids.setter, nullptr, nullptr, false, profiles};
    return RegistrationAids{&aids.setter, &aids.crescendo, &aids.combinations, crescendoDefined(organDocument),
                            profiles};
}

}  // namespace sonnarius::program
