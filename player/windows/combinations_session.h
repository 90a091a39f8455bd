#pragma once
#include <memory>

#include "player/registration/romantic_combinations.h"
#include "player/windows/aid_profile_session.h"

// The combinations window's side of the run's historical combinations: the published view, the
// commands (a refusal shown in a warning box), the programs' profile save and load and the unsaved
// prompt. Main thread only.
namespace sonnarius::windows {

inline constexpr const char* kCombinationsCaption = "Kombinationen";

class CombinationsSession final : public AidProfileSession {
public:
    CombinationsSession(registration::RomanticCombinations& combinations, WindowPrompter& prompter);

    registration::RomanticCombinations& combinations() { return combinations_; }
    bool active() const override { return combinations_.active(); }
    // The published view (null before the combinations are loaded); the first one seen sets the
    // saved revision.
    std::shared_ptr<const registration::romantic::View> view();
    // Posts a window command; a refusal (256 commands waiting) is shown in a warning box.
    bool post(registration::CombinationCommand command);

protected:
    std::optional<AidSnapshot> snapshot() const override;
    std::uint32_t pendingCommands() const override { return combinations_.pendingCommands(); }
    std::uint32_t postProfileLoad(std::shared_ptr<const std::string> text) override;

private:
    registration::RomanticCombinations& combinations_;
};

}  // namespace sonnarius::windows
