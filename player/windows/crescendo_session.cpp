/*
 * Supplies the German wording that the crescendo's profile handling shows in its boxes, its
 * unsaved question and its file dialogs.
 */
#include "player/windows/crescendo_session.h"

namespace sonnarius::windows {

// The header hands this function itself to AidSession as a template argument, so it must stay
// callable without arguments; each call builds a fresh set.
AidProfileTexts crescendoTexts() {
    AidProfileTexts t;
    t.caption = kCrescendoCaption;
    t.askCaption = "Crescendobelegung";
    t.askUnsaved = "Crescendobelegung wurde geändert. Speichern?";
    t.busy = "Eine Crescendoänderung wird noch verarbeitet. Bitte erneut speichern.";
    t.saveFailed = "Crescendo-Profil konnte nicht gespeichert werden.";
    t.refused = "Crescendo-Befehl konnte nicht übergeben werden.";
    t.defaultName = "crescendo.profile.json";
    t.filterName = "Crescendo-Profile (*.json)";
    t.saveTitle = "Crescendo-Profil speichern";
    t.loadTitle = "Crescendo-Profil laden";
    return t;
}

CrescendoSession::CrescendoSession(registration::Crescendo& crescendo, WindowPrompter& prompter)
    : PostingAidSession(crescendo, crescendoTexts(), prompter) {}

}  // namespace sonnarius::windows
