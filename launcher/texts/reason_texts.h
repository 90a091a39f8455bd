#pragma once
#include <span>
#include <string>
#include <string_view>

#include "launcher/texts/ui_texts.h"

// Why a test failed, in the user's language. The procedure, the engine executor and the player
// record their failure texts in English (the JSON payload carries them so, and stored results
// keep their words); the report translates the ones this table knows into German. Pure: any
// thread.
namespace sonnarius::texts {

// A failure text as the German window and report show it: each part of the text ("; " between
// parts, outside parentheses) that matches an English pattern of the table is given in its German
// wording, the placeholders' texts translated in turn (the player's own words inside "(...)" too);
// a part the table does not know is said by the player's table of its messages when that knows it
// (base::windowWords); what neither knows (the player's counter names, paths) stays as it is. In
// English the words stay as their writers composed them, and the quantities the table marks (and a
// counter's value) are written as English writes them ("15,718 voices"): every window, report and
// terminal line of either language groups its figures alike.
std::string localizeReason(std::string_view reason, Language language);

// A line a lower layer composed in English, as the launcher's terminal says it: localizeReason,
// but a part that neither table knows is said as the player's windows say one (base::windowWords:
// "Meldung ohne deutsche Fassung: „…“" around it), so that a German line is German, whole.
std::string localizeLine(std::string_view line, Language language);

// The table's patterns: an English text as the procedure, the executor or the player writes it,
// with "{0}", "{1}" where its variable parts stand, and the German wording of the same.
struct ReasonPattern {
    std::string_view english;
    std::string_view german;
};
std::span<const ReasonPattern> reasonPatterns();

}  // namespace sonnarius::texts
