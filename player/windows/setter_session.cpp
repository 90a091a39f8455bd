/*
 * Stands between the setter and the person: it posts commands and runs the save and load dialogs,
 * telling of refusals and failures through the prompter. A save is finished when saveInteractive
 * returns. A load only posts the file's text and keeps the ticket; completePendingLoad, called on
 * later refreshes and from closeState, settles it once the setter reports that ticket. Both ways
 * end by recording the profile's path and revision.
 */
#include "player/windows/setter_session.h"
#include "common/shown_name.h"

#include <memory>
#include <utility>

#include "platform/atomic_file.h"
#include "player/registration/setter_files.h"
#include "player/windows/profile_file_reading.h"
#include "player/windows/profile_file_texts.h"
#include "player/windows/window_texts.h"

namespace sonnarius::windows {

SetterSession::SetterSession(registration::Setter& setter, WindowPrompter& prompter)
    : setter_(setter), prompter_(prompter) {}

// False means that the warning has already been shown, so callers only need to leave their own
// state as it was.
bool SetterSession::post(registration::SetterCommand command) {
    if (setter_.postCommand(std::move(command))) return true;
    prompter_.warn(kSetterCaption, kSetterRefusedText, false);
    return false;
}

std::string SetterSession::choose(bool save) {
    FileChoice choice;
    choice.save = save;
    choice.title = save ? kSetterSaveTitle : kSetterLoadTitle;
    choice.defaultPath = lastProfilePath_.empty() ? kSetterDefaultProfileName : lastProfilePath_.string();
    choice.folder = folder_.string();
    choice.filterName = kSetterFilterName;
    choice.pattern = "*.json";
    choice.extension = "json";
    return prompter_.chooseFile(choice);
}

bool SetterSession::saveInteractive() {
    if (!setter_.loaded()) return false;
    if (setter_.pendingCommands() != 0) {
        // The saved text must hold every command already issued.
        prompter_.inform(kSetterCaption, kSetterBusyText);
        return false;
    }
    const std::string chosen = choose(true);
    if (chosen.empty()) return false;
    // Read before the text: a change landing between the two reads leaves the older revision
    // recorded, and not one that the written text may lack.
    const std::uint32_t revision = setter_.profileRevision();
    const std::shared_ptr<const std::string> text = setter_.profileJson();
    const std::filesystem::path path(chosen);
    // The shared pointer keeps this text alive while it is written, even if the setter publishes a
    // newer one. A null or empty text writes no file.
    const registration::SetterSaveResult result =
        text == nullptr || text->empty() ? registration::SetterSaveResult{}
                                         : registration::writeSetterProfileFile(path, *text, pointerPath_);
    if (!result.saved) {
        std::string why = kSetterSaveFailedText;
        using Failed = registration::SetterSaveResult::Failed;
        if (result.failed == Failed::folder)
            why += "\n" + shownName(path.parent_path()) + kSetterFolderFailedText +
                   systemErrorWords(result.write.systemError);
        if (result.failed == Failed::profile) why += "\n" + fileWriteFailureText(path, result.write);
        prompter_.warn(kSetterCaption, why, true);
        return false;
    }
    // Saved; only the pointer file may have failed, which the person is told but loses nothing by.
    if (result.failed == registration::SetterSaveResult::Failed::pointer)
        prompter_.warn(kSetterCaption,
                       std::string(kSetterPointerFailedText) + "\n" + fileWriteFailureText(pointerPath_, result.write),
                       false);
    // Reached only once the profile is written, so a failed or cancelled save keeps the earlier
    // path and revision.
    lastProfilePath_ = path;
    savedRevision_ = revision;
    return true;
}

void SetterSession::loadInteractive() {
    // No goes on and lets the load replace the changes. Yes goes on only if the save succeeded, so
    // a cancelled file dialog or a failed write also stops the load.
    if (unsaved()) {
        const Answer answer =
            prompter_.askYesNoCancel(kSetterCaption, kSetterUnsavedBeforeLoadText);
        if (answer == Answer::Cancel) return;
        if (answer == Answer::Yes && !saveInteractive()) return;
    }
    const std::string chosen = choose(false);
    if (chosen.empty()) return;
    // Stays 0 unless the setter takes the text. The callback below sets it by reference while
    // loadChosenProfile runs, and the tests after it rely on that.
    std::uint32_t ticket = 0;
    const bool taken = loadChosenProfile(prompter_, kSetterCaption, kRegistrationProfile, chosen,
                                         [&](std::shared_ptr<const std::string> text) {
                                             std::string refused;
                                             ticket = setter_.postProfileLoad(std::move(text), &refused);
                                             return refused;
                                         });
    if (ticket == 0) {
        if (!taken) return;  // not read: its box said why, and nothing was posted
        // Nothing is queued, so nothing may complete later and be taken for this file.
        pendingTicket_ = 0;
        pendingPath_.clear();
        prompter_.warn(kSetterCaption, kSetterRefusedText, false);
        return;
    }
    // Replaces a ticket still waiting from an earlier load, whose result then no longer matches
    // and is passed over.
    pendingTicket_ = ticket;
    pendingPath_ = chosen;
}

void SetterSession::completePendingLoad() {
    if (pendingTicket_ == 0) return;
    const registration::ProfileLoadResult last = setter_.lastProfileLoad();
    // The setter still reports another load, so the ticket stays and a later call asks again.
    if (last.ticket != pendingTicket_) return;
    // A failed load changes neither the last path nor the saved revision; only the waiting ends.
    if (last.ok) {
        lastProfilePath_ = pendingPath_;
        // The pointer file only remembers the last file: a failure to write it costs nothing.
        if (!pointerPath_.empty()) (void)registration::writeSetterPointer(pointerPath_, pendingPath_);
        // Taken from the load's result and not from the setter's current revision, which may
        // already include later changes.
        savedRevision_ = last.revision;
    }
    pendingTicket_ = 0;
    pendingPath_.clear();
}

// An unloaded setter gives a state without save and discard actions. Otherwise both capture this
// session, which must outlive the returned state.
SetterCloseState SetterSession::closeState() {
    SetterCloseState state;
    state.loaded = setter_.loaded();
    if (!state.loaded) return state;
    state.commandsQueued = setter_.writeIndex() != setter_.readIndex();
    // Settles a load that has just finished before unsaved() is asked, so that the answer rests on
    // the recorded revision of that load.
    completePendingLoad();
    state.unsaved = unsaved();
    state.save = [this] { return saveInteractive(); };
    // Asked again at a later close (this one may yet be cancelled), the last answer holds.
    discardedAtClose_ = false;
    state.discard = [this] { discardedAtClose_ = true; };
    return state;
}

}  // namespace sonnarius::windows
