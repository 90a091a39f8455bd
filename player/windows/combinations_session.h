#pragma once
#include "player/registration/romantic_combinations.h"
#include "player/windows/aid_profile_session.h"

// The combinations window's side of the run's historical combinations: the published view, the
// commands (a refusal shown in a warning box), the programs' profile save and load and the unsaved
// prompt, which asks only while the programs differ from those loaded. Main thread only.
namespace sonnarius::windows {

inline constexpr const char* kCombinationsCaption = "Kombinationen";
// The texts of its boxes, questions and file dialogs.
AidProfileTexts combinationsTexts();

class CombinationsSession final : public AidSession<registration::RomanticCombinations, combinationsTexts> {
    using AidSession::AidSession;
};

}  // namespace sonnarius::windows
