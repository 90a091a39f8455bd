/*
 * Tracks which revision of an aid's profile counts as saved, and runs the save, load and discard
 * dialogs around it. A save finishes at once, noting path and revision after the write. A load is
 * only posted, and completePendingLoad adopts its path and revision once a snapshot carries the
 * same ticket. Before a load or close, unsaved compares the published revision with
 * savedRevision_.
 */
#include "player/windows/aid_profile_session.h"

#include <utility>

#include "platform/atomic_file.h"
#include "player/registration/setter_files.h"
#include "player/windows/profile_file_reading.h"
#include "player/windows/profile_file_texts.h"

namespace sonnarius::windows {

AidProfileSession::AidProfileSession(AidProfileTexts texts, WindowPrompter& prompter)
    : texts_(std::move(texts)), prompter_(prompter) {}

std::optional<AidSnapshot> AidProfileSession::current() {
    std::optional<AidSnapshot> snap = snapshot();
    // Filled only while empty, so a later call does not mark edits as saved.
    // PostingAidSession::post calls this before posting, so the baseline comes from a view read
    // ahead of the command.
    if (snap && !savedRevision_) savedRevision_ = snap->revision;
    return snap;
}

void AidProfileSession::warnRefused() { prompter_.warn(texts_.caption, texts_.refused, false); }

void AidProfileSession::completePendingLoad() {
    const std::optional<AidSnapshot> snap = current();
    // A snapshot with another ticket leaves the load pending for a later call.
    if (pendingTicket_ == 0 || !snap || snap->loadTicket != pendingTicket_) return;
    if (snap->loadOk) {
        lastProfilePath_ = pendingPath_;
        savedRevision_ = snap->revision;
    }
    pendingTicket_ = 0;
    pendingPath_.clear();
}

bool AidProfileSession::unsaved() {
    // Done first so that a load the engine has just run moves savedRevision_: with 4 saved and the
    // load published as 5, comparing 5 with 4 could otherwise prompt needlessly.
    completePendingLoad();
    const std::optional<AidSnapshot> snap = current();
    return snap && active() && snap->modified && savedRevision_ != snap->revision;
}

Answer AidProfileSession::askUnsaved() {
    if (!unsaved()) return Answer::Yes;
    const Answer answer = prompter_.askYesNoCancel(texts_.askCaption, texts_.askUnsaved);
    // A failed or cancelled save turns Yes into Cancel, so callers stop instead of dropping the
    // changes.
    return answer == Answer::Yes && !saveInteractive() ? Answer::Cancel : answer;
}

bool AidProfileSession::confirmDiscard() { return askUnsaved() != Answer::Cancel; }

bool AidProfileSession::confirmClose() {
    // Asked again at a later close (this one may yet be cancelled), the last answer holds.
    const Answer answer = askUnsaved();
    discardedAtClose_ = answer == Answer::No;
    return answer != Answer::Cancel;
}

std::string AidProfileSession::choose(bool save) {
    FileChoice choice;
    choice.save = save;
    choice.title = save ? texts_.saveTitle : texts_.loadTitle;
    choice.defaultPath = lastProfilePath_.empty() ? texts_.defaultName : lastProfilePath_.string();
    choice.folder = folder_.string();
    choice.filterName = texts_.filterName;
    choice.pattern = "*.json";
    choice.extension = "json";
    return prompter_.chooseFile(choice);
}

bool AidProfileSession::saveInteractive() {
    if (pendingCommands() != 0) {
        // The saved text must hold every change already asked for.
        if (texts_.busyIsWarning) {
            prompter_.warn(texts_.caption, texts_.busy, false);
        } else {
            prompter_.inform(texts_.caption, texts_.busy);
        }
        return false;
    }
    const std::optional<AidSnapshot> snap = current();
    if (!snap || snap->profileText == nullptr) return false;
    const std::string chosen = choose(true);
    if (chosen.empty()) return false;
    const std::filesystem::path path(chosen);
    if (const platform::AtomicWriteResult written = platform::writeFileAtomicallyByStep(
            path, *snap->profileText, platform::OutputOptions{{}, registration::kRegistrationProfileKeeper});
        !written.error.empty()) {
        prompter_.warn(texts_.caption, texts_.saveFailed + "\n" + fileWriteFailureText(path, written), true);
        return false;
    }
    lastProfilePath_ = path;
    // The revision belongs to the text just written, not to a fresh snapshot: if 7 was written and
    // 8 is published meanwhile, 8 still counts as unsaved.
    savedRevision_ = snap->revision;
    return true;
}

void AidProfileSession::loadInteractive() {
    if (!confirmDiscard()) return;
    const std::string chosen = choose(false);
    if (chosen.empty()) return;
    std::uint32_t ticket = 0;
    // The callback reports twice: the ticket through the captured variable, the refusal reason as
    // its return value. A ticket other than 0 means the load was queued.
    const bool taken = loadChosenProfile(prompter_, texts_.caption, kRegistrationProfile, chosen,
                                         [&](std::shared_ptr<const std::string> text) {
                                             std::string refused;
                                             ticket = postProfileLoad(std::move(text), &refused);
                                             return refused;
                                         });
    if (ticket == 0) {
        if (!taken) return;  // not read: its box said why, and nothing was posted
        // Nothing is queued, so nothing may complete later and be taken for this file.
        pendingTicket_ = 0;
        pendingPath_.clear();
        warnRefused();
        return;
    }
    // Replaces any earlier pending load. lastProfilePath_ waits for completion, so a refused file
    // does not become the next default.
    pendingTicket_ = ticket;
    pendingPath_ = chosen;
}

}  // namespace sonnarius::windows
