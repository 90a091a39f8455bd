#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "player/windows/main_window_model.h"

// What the window thread keeps of a registration aid that publishes its state and a profile text
// (the crescendo, the historical combinations) between its window's openings: the revision last
// saved or loaded, the profile file last used and the profile load waiting for the engine. It runs
// the interactive save and load with their boxes and file dialogs, and the unsaved prompt that the
// window's load and the main window's close ask. Main thread only; the aid is the entry's and
// outlives this.
namespace sonnarius::windows {

// The boxes, questions and file dialog texts of one aid's window.
struct AidProfileTexts {
    std::string caption;          // the boxes' title
    std::string askCaption;       // the unsaved prompt's title
    std::string askUnsaved;       // the unsaved prompt
    std::string busy;             // a save while commands wait
    bool busyIsWarning = false;   // the busy box's icon: warning, or a plain information box
    std::string saveFailed;       // a save that wrote nothing
    std::string refused;          // a command the aid did not queue
    std::string defaultName;      // offered when no profile was used yet
    std::string filterName;       // "... (*.json)"
    std::string saveTitle, loadTitle;
};

// One published picture as the session reads it.
struct AidSnapshot {
    std::int32_t revision = 0;
    bool modified = true;  // false: nothing differs from what was loaded, whatever the revision says
    std::shared_ptr<const std::string> profileText;
    std::uint32_t loadTicket = 0;  // the last profile load the engine ran, and its result
    bool loadOk = false;
};

class AidProfileSession {
public:
    AidProfileSession(AidProfileTexts texts, WindowPrompter& prompter);
    virtual ~AidProfileSession() = default;
    AidProfileSession(const AidProfileSession&) = delete;
    AidProfileSession& operator=(const AidProfileSession&) = delete;

    // The folder the file dialogs open in.
    void setProfileFolder(const std::filesystem::path& folder) { folder_ = folder; }

    // Whether the aid is loaded (its window may open).
    virtual bool active() const = 0;

    // Completes the pending load once the engine has run it: taken, the file becomes the last one
    // and its revision the saved one; refused, the saved revision stays. Each refresh (the first
    // view seen, shortly after the aid loaded, sets the saved revision).
    void completePendingLoad();
    // Whether the published state has changes not saved to (or loaded from) a profile file.
    bool unsaved();
    // The unsaved prompt: Yes saves (its result), No discards, Cancel keeps (false). True without
    // changes.
    bool confirmDiscard();
    // The same when the main window closes; "No" there also keeps the stored profile as it was:
    // the player does not store this aid's profile when it ends.
    bool confirmClose();
    bool discardedAtClose() const { return discardedAtClose_; }
    // Saves the published profile to a file the person chooses; false when nothing was saved
    // (commands still queued, cancelled, or the file could not be written, each with its box).
    bool saveInteractive();
    // Asks about unsaved changes, lets the person choose a profile file and posts its load.
    void loadInteractive();

    bool loadPending() const { return pendingTicket_ != 0; }
    std::optional<std::int32_t> savedRevision() const { return savedRevision_; }
    const std::filesystem::path& lastProfilePath() const { return lastProfilePath_; }

protected:
    // The aid's published picture (none before it is loaded), its queued commands and a profile
    // load's post (its ticket, 0 when refused; `refused` gets why the aid did not read the text,
    // empty when it did).
    virtual std::optional<AidSnapshot> snapshot() const = 0;
    virtual std::uint32_t pendingCommands() const = 0;
    virtual std::uint32_t postProfileLoad(std::shared_ptr<const std::string> text, std::string* refused) = 0;
    // The first picture seen sets the saved revision: what the aid loaded at start is saved.
    std::optional<AidSnapshot> current();
    // A refused command's box.
    void warnRefused();
    WindowPrompter& prompter() { return prompter_; }

private:
    std::string choose(bool save);
    // The prompt's answer; Yes when nothing is unsaved.
    Answer askUnsaved();

    AidProfileTexts texts_;
    WindowPrompter& prompter_;
    std::filesystem::path folder_;
    std::filesystem::path lastProfilePath_;
    std::optional<std::int32_t> savedRevision_;
    std::uint32_t pendingTicket_ = 0;
    std::filesystem::path pendingPath_;
    bool discardedAtClose_ = false;
};

// The session of an aid with a published view (`view()`, with `revision`, `profileText`,
// `loadTicket`, `loadOk` and, where the aid has one, `modified`), a command ring (`postCommand`,
// `pendingCommands`, `postProfileLoad`) and `active()`.
template <typename Aid>
class PostingAidSession : public AidProfileSession {
public:
    using View = typename decltype(std::declval<const Aid&>().view())::element_type;

    PostingAidSession(Aid& aid, AidProfileTexts texts, WindowPrompter& prompter)
        : AidProfileSession(std::move(texts), prompter), aid_(aid) {}

    bool active() const override { return aid_.active(); }
    // The published view (null before the aid is loaded); the first one seen sets the saved
    // revision.
    std::shared_ptr<const View> view() {
        (void)current();
        return aid_.view();
    }
    // Posts a window command; a refusal is shown in a warning box and gives false.
    template <typename Command>
    bool post(Command command) {
        (void)current();
        if (aid_.postCommand(std::move(command))) return true;
        warnRefused();
        return false;
    }

    // The aid the session posts to.
    Aid& aid() { return aid_; }

protected:
    std::optional<AidSnapshot> snapshot() const override {
        const std::shared_ptr<const View> v = aid_.view();
        if (v == nullptr) return std::nullopt;
        AidSnapshot s;
        s.revision = v->revision;
        if constexpr (requires { v->modified; }) s.modified = v->modified;
        s.profileText = std::shared_ptr<const std::string>(v, &v->profileText);
        s.loadTicket = v->loadTicket;
        s.loadOk = v->loadOk;
        return s;
    }
    std::uint32_t pendingCommands() const override { return aid_.pendingCommands(); }
    std::uint32_t postProfileLoad(std::shared_ptr<const std::string> text, std::string* refused) override {
        return aid_.postProfileLoad(std::move(text), refused);
    }

private:
    Aid& aid_;
};

// The session of an aid whose boxes say `Texts()`.
template <typename Aid, AidProfileTexts (*Texts)()>
class AidSession : public PostingAidSession<Aid> {
public:
    AidSession(Aid& aid, WindowPrompter& prompter) : PostingAidSession<Aid>(aid, Texts(), prompter) {}
};

}  // namespace sonnarius::windows
