#include "player/windows/combinations_session.h"

#include <utility>

namespace sonnarius::windows {
namespace {

AidProfileTexts combinationsTexts() {
    AidProfileTexts t;
    t.caption = kCombinationsCaption;
    t.askCaption = kCombinationsCaption;
    t.askUnsaved = "Kombinationsbelegung wurde geaendert. Speichern?";
    t.busy = "Eine Kombination wird noch verarbeitet. Bitte erneut speichern.";
    t.busyIsWarning = true;
    t.saveFailed = "Kombinationsprofil konnte nicht gespeichert werden.";
    t.refused = "Befehlspuffer ist voll.";
    t.defaultName = "combinations.profile.json";
    t.filterName = "Kombinationsprofile (*.json)";
    t.saveTitle = "Kombinationsprofil speichern";
    t.loadTitle = "Kombinationsprofil laden";
    return t;
}

}  // namespace

CombinationsSession::CombinationsSession(registration::RomanticCombinations& combinations, WindowPrompter& prompter)
    : AidProfileSession(combinationsTexts(), prompter), combinations_(combinations) {}

std::shared_ptr<const registration::romantic::View> CombinationsSession::view() {
    (void)current();
    return combinations_.view();
}

std::optional<AidSnapshot> CombinationsSession::snapshot() const {
    const std::shared_ptr<const registration::romantic::View> v = combinations_.view();
    if (v == nullptr) return std::nullopt;
    AidSnapshot s;
    s.revision = v->revision;
    s.modified = v->modified;
    s.profileText = std::shared_ptr<const std::string>(v, &v->profileText);
    s.loadTicket = v->loadTicket;
    s.loadOk = v->loadOk;
    return s;
}

bool CombinationsSession::post(registration::CombinationCommand command) {
    (void)current();
    if (combinations_.postCommand(std::move(command))) return true;
    warnRefused();
    return false;
}

std::uint32_t CombinationsSession::postProfileLoad(std::shared_ptr<const std::string> text) {
    return combinations_.postProfileLoad(std::move(text));
}

}  // namespace sonnarius::windows
