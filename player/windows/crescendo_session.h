#pragma once
#include "player/registration/crescendo.h"
#include "player/windows/aid_profile_session.h"

// The crescendo window's side of the run's crescendo: its published view, its commands (a refusal
// shown in a warning box), its profile's save and load and the unsaved prompt. Main thread only.
namespace sonnarius::windows {

inline constexpr const char* kCrescendoCaption = "Crescendo";
// The texts of its boxes, questions and file dialogs.
AidProfileTexts crescendoTexts();

class CrescendoSession final : public AidSession<registration::Crescendo, crescendoTexts> {
    using AidSession::AidSession;
};

}  // namespace sonnarius::windows
