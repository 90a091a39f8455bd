#pragma once
#include <string>

#include "player/registration/aid_startup.h"
#include "player/registration/crescendo.h"
#include "player/registration/romantic_combinations.h"
#include "player/registration/setter.h"

// The registration aids of a run: made empty on the main thread before the engine, loaded by the
// engine assembly with the logic, drained by the block. The player's entry and sntool render
// start them alike.
namespace sonnarius::program {

// What the window and the engine assembly reach a run's aids through.
struct RegistrationAids {
    registration::Setter* setter = nullptr;
    registration::Crescendo* crescendo = nullptr;
    registration::RomanticCombinations* combinations = nullptr;
    bool crescendoDefined = false;  // the organ project defines an enabled crescendo
    // The profiles they load, as the start read and checked them; null: none (a render).
    const registration::AidProfilesOfRun* profiles = nullptr;
};

// The aids themselves, owned by the entry for as long as the run lasts: the block drains them,
// the window posts to them, the end of the player's run stores their profiles.
struct RegistrationAidsOfRun {
    registration::Setter setter;
    registration::Crescendo crescendo;
    registration::RomanticCombinations combinations;
};

enum class AidsOfRun {
    all,         // the player: the setter, the crescendo and the historical combinations
    setterOnly,  // a render: its script drives the setter alone
};

// The aids a run starts with, empty (each says when it is loaded), to be loaded with `profiles`
// (null: none). `organDocument` tells whether the window shows the crescendo; a faulty definition
// is the assembly's to report. Main thread.
RegistrationAids startRegistrationAids(RegistrationAidsOfRun& aids, const std::string& organDocument, AidsOfRun which,
                                       const registration::AidProfilesOfRun* profiles = nullptr);

// Hands the aids to an engine assembly's inputs (EngineAssemblyInputs, AssemblyInputs).
template <class AssemblyInputsT>
void handAidsTo(AssemblyInputsT& in, const RegistrationAids& aids) {
    in.setter = aids.setter;
    in.crescendo = aids.crescendo;
    in.combinations = aids.combinations;
    in.aidProfiles = aids.profiles;
}

}  // namespace sonnarius::program
