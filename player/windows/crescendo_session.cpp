#include "player/windows/crescendo_session.h"

#include <utility>

namespace sonnarius::windows {
namespace {

AidProfileTexts crescendoTexts() {
    AidProfileTexts t;
    t.caption = kCrescendoCaption;
    t.askCaption = "Crescendobelegung";
    t.askUnsaved = "Crescendobelegung wurde geaendert. Speichern?";
    t.busy = "Eine Crescendoaenderung wird noch verarbeitet. Bitte erneut speichern.";
    t.saveFailed = "Crescendo-Profil konnte nicht gespeichert werden.";
    t.refused = "Crescendo-Befehl konnte nicht uebergeben werden.";
    t.defaultName = "crescendo.profile.json";
    t.filterName = "Crescendo-Profile (*.json)";
    t.saveTitle = "Crescendo-Profil speichern";
    t.loadTitle = "Crescendo-Profil laden";
    return t;
}

}  // namespace

CrescendoSession::CrescendoSession(registration::Crescendo& crescendo, WindowPrompter& prompter)
    : AidProfileSession(crescendoTexts(), prompter), crescendo_(crescendo) {}

std::shared_ptr<const registration::crescendo::View> CrescendoSession::view() {
    (void)current();
    return crescendo_.view();
}

std::optional<AidSnapshot> CrescendoSession::snapshot() const {
    const std::shared_ptr<const registration::crescendo::View> v = crescendo_.view();
    if (v == nullptr) return std::nullopt;
    AidSnapshot s;
    s.revision = v->revision;
    s.profileText = std::shared_ptr<const std::string>(v, &v->profileText);
    s.loadTicket = v->loadTicket;
    s.loadOk = v->loadOk;
    return s;
}

bool CrescendoSession::post(registration::CrescendoCommand command) {
    (void)current();
    if (crescendo_.postCommand(std::move(command))) return true;
    warnRefused();
    return false;
}

std::uint32_t CrescendoSession::postProfileLoad(std::shared_ptr<const std::string> text) {
    return crescendo_.postProfileLoad(std::move(text));
}

}  // namespace sonnarius::windows
