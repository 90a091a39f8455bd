#pragma once
#include <memory>

#include "player/registration/crescendo.h"
#include "player/windows/aid_profile_session.h"

// The crescendo window's side of the run's crescendo: its published view, its commands (a refusal
// shown in a warning box), its profile's save and load and the unsaved prompt. Main thread only.
namespace sonnarius::windows {

inline constexpr const char* kCrescendoCaption = "Crescendo";

class CrescendoSession final : public AidProfileSession {
public:
    CrescendoSession(registration::Crescendo& crescendo, WindowPrompter& prompter);

    registration::Crescendo& crescendo() { return crescendo_; }
    bool active() const override { return crescendo_.active(); }
    // The published view (null before the crescendo is loaded); the first one seen sets the saved
    // revision.
    std::shared_ptr<const registration::crescendo::View> view();
    // Posts a window command; a refusal (not loaded, or 256 commands waiting) is shown in a warning
    // box and gives false.
    bool post(registration::CrescendoCommand command);

protected:
    std::optional<AidSnapshot> snapshot() const override;
    std::uint32_t pendingCommands() const override { return crescendo_.pendingCommands(); }
    std::uint32_t postProfileLoad(std::shared_ptr<const std::string> text) override;

private:
    registration::Crescendo& crescendo_;
};

}  // namespace sonnarius::windows
