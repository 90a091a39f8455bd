/*
 * Supplies the German wording of the combinations' profile boxes, questions and file dialogs and
 * hands it, with the run's combinations and the prompter, to the shared session base. The
 * constructor adds nothing of its own, and ordinary boxes and the unsaved question share one
 * caption.
 */
#include "player/windows/combinations_session.h"

namespace sonnarius::windows {

AidProfileTexts combinationsTexts() {
    AidProfileTexts t;
    t.caption = kCombinationsCaption;
    t.askCaption = kCombinationsCaption;
    t.askUnsaved = "Kombinationsbelegung wurde geändert. Speichern?";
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

CombinationsSession::CombinationsSession(registration::RomanticCombinations& combinations, WindowPrompter& prompter)
    : PostingAidSession(combinations, combinationsTexts(), prompter) {}

}  // namespace sonnarius::windows
