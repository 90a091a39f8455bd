#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "player/registration/setter.h"
#include "player/windows/main_window_model.h"

// What the window thread keeps of the run's setter between its window's openings: the revision
// last saved or loaded (so that closing can ask about stores not saved), the profile file last
// used, and the profile load waiting for the engine. It posts the window's commands and runs the
// interactive save and load with their message boxes and file dialogs. Main thread only; the
// setter is the entry's and outlives this.
namespace sonnarius::windows {

inline constexpr const char* kSetterCaption = "Setzer";
inline constexpr const char* kSetterDefaultProfileName = "registration.setter.json";

class SetterSession {
public:
    SetterSession(registration::Setter& setter, WindowPrompter& prompter);

    registration::Setter& setter() { return setter_; }
    // The pointer file naming the profile last saved or loaded (known once the setter is loaded;
    // empty: none is written), and the folder the file dialogs open in.
    void setPointerPath(const std::filesystem::path& path) { pointerPath_ = path; }
    const std::filesystem::path& pointerPath() const { return pointerPath_; }
    void setProfileFolder(const std::filesystem::path& folder) { folder_ = folder; }

    // Posts a window command; a refusal (setter not loaded, or 64 commands waiting) is shown in a
    // warning box and gives false.
    bool post(registration::SetterCommand command);
    // Saves the profile to a file the person chooses; false when nothing was saved (refused while
    // commands wait, cancelled, or the file could not be written, each with its box).
    bool saveInteractive();
    // Asks about unsaved stores, lets the person choose a profile file and posts its load. A load
    // the setter refuses to queue is forgotten at once, with the warning box.
    void loadInteractive();
    // Each refresh: completes the pending load once the engine processed it. When it was taken
    // the file becomes the last one (pointer file written) and its revision the saved one.
    void completePendingLoad();

    bool loadPending() const { return pendingTicket_ != 0; }
    bool unsaved() const { return setter_.profileRevision() != savedRevision_; }
    std::uint32_t savedRevision() const { return savedRevision_; }
    const std::filesystem::path& lastProfilePath() const { return lastProfilePath_; }
    // What closing the main window asks of the setter; its `discard` records a "No".
    SetterCloseState closeState();
    // The last close's answer was "No": the player does not store the setter's profile at its end.
    bool discardedAtClose() const { return discardedAtClose_; }

private:
    std::string choose(bool save);

    registration::Setter& setter_;
    WindowPrompter& prompter_;
    std::filesystem::path pointerPath_;
    std::filesystem::path folder_;
    std::filesystem::path lastProfilePath_;
    // A fresh setter's revision: nothing to save until a store or a load.
    std::uint32_t savedRevision_ = 0;
    std::uint32_t pendingTicket_ = 0;
    std::filesystem::path pendingPath_;
    bool discardedAtClose_ = false;
};

}  // namespace sonnarius::windows
