/*
 * Loads a profile the person picked and puts a failed read or a refused text into a warning box.
 * loadChosenProfile gets the text from readProfile, which asks the file hook first and goes to the
 * disk only when the hook supplies nothing, then passes it to the caller's taker. The two
 * ProfileKind constants carry the box wording, the size limit and the keeper, so the steps stay
 * the same for both kinds.
 */
#include "player/windows/profile_file_reading.h"

#include "common/document_text.h"
#include "common/shown_name.h"
#include "platform/regular_file.h"
#include "player/base/file_contents.h"
#include "player/base/window_words.h"
#include "player/registration/setter_files.h"
#include "player/settings/user_voicing.h"
#include "player/windows/profile_file_texts.h"

namespace sonnarius::windows {

const ProfileKind kRegistrationProfile{"Registrierungsprofil kann nicht gelesen werden",
                                       "Registrierungsprofil nicht geladen. Die bisherige Belegung bleibt erhalten.",
                                       base::kMaxProfileFileBytes, registration::kRegistrationProfileKeeper};
const ProfileKind kVoicingProfile{"Voicing-Profil kann nicht gelesen werden",
                                  "Voicing nicht geladen. Bisherige Einstellungen bleiben erhalten.",
                                  base::kMaxDocumentBytes, settings::kVoicingProfileKeeper};

namespace {

// The chosen file's text, or null with the reason in `failure`.
std::shared_ptr<const std::string> readProfile(const ProfileKind& kind, const std::string& path,
                                               ProfileReadFailure& failure) {
    std::string bytes;
    // Once the hook has supplied the bytes its outcome is final: a text refused below returns
    // null, and the path is not tried on disk afterwards.
    if (base::readFileViaHook(path, bytes)) {
        // The container's copy is taken by the rule every document is.
        failure = {};
        failure.result = platform::takeDocumentText(bytes);
        if (failure.result == platform::DocumentRead::ok) return std::make_shared<const std::string>(std::move(bytes));
        failure.encoding = documentEncodingRefusal(bytes);
        return nullptr;
    }
    // A FIFO or a device chosen in the dialog is refused, never waited on.
    if (readChosenProfile(path, kind.limit, kind.keeper, bytes, failure))
        return std::make_shared<const std::string>(std::move(bytes));
    return nullptr;
}

}  // namespace

// Pass the raw path and the taker's own words: both are turned into their shown form here.
std::string profileRefusedText(const ProfileKind& kind, const std::string& path, const std::string& why) {
    return std::string(kind.notLoaded) + "\n" + shownName(path) + ": " + base::windowWords(why);
}

bool loadChosenProfile(WindowPrompter& prompter, const std::string& caption, const ProfileKind& kind,
                       const std::string& path, const ProfileTaker& take) {
    ProfileReadFailure failure;
    std::shared_ptr<const std::string> text = readProfile(kind, path, failure);
    if (text == nullptr) {
        prompter.warn(caption, profileReadFailureText(kind.cannotRead, path, failure), true);
        return false;
    }
    // An empty string means accepted. The text is moved into the taker, so it must not be used
    // after this call; the refusal box needs only the path and the reason.
    const std::string refused = take(std::move(text));
    if (refused.empty()) return true;
    prompter.warn(caption, profileRefusedText(kind, path, refused), true);
    return false;
}

}  // namespace sonnarius::windows
