#include "gui/window_language.h"

#include <wx/intl.h>
#include <wx/translation.h>

#include <libintl.h>

#include <clocale>
#include <cstdlib>

namespace sonnarius::gui {
namespace {

const char* languageCode(WindowLanguage language) { return language == WindowLanguage::german ? "de" : "en"; }

// A messages locale whose catalogues LANGUAGE chooses: the C library ignores LANGUAGE in the plain
// "C" locale. C.UTF-8 is built into the C library and needs no locale of the language installed
// (German windows with no German locale: `--lang de` under LANG=C); the user's own where it is
// missing.
void setMessagesLocale() {
    for (const char* name : {"C.UTF-8", "C.utf8", ""})
        if (std::setlocale(LC_MESSAGES, name) != nullptr) return;
}

// The catalogues already looked up are kept by the C library until a domain changes: a new
// LANGUAGE takes effect only after that.
void forgetLookedUpMessages() {
    if (const char* domain = ::textdomain(nullptr); domain != nullptr) ::textdomain(domain);
}

}  // namespace

void prepareToolkitLanguage(WindowLanguage language) {
    ::setenv("LANGUAGE", languageCode(language), 1);
    setMessagesLocale();
    // The C library's messages come from no catalogue, so they stay English in every language of
    // the windows: its system errors are part of what the programs print and record.
    ::bindtextdomain("libc", "/dev/null");
    forgetLookedUpMessages();
}

void loadToolkitCatalogue(WindowLanguage language) {
    auto* translations = new wxTranslations;
    translations->SetLanguage(language == WindowLanguage::german ? wxLANGUAGE_GERMAN : wxLANGUAGE_ENGLISH_US);
    // English needs no catalogue (its words are the toolkit's own); a German one that is not
    // installed leaves them English too.
    translations->AddStdCatalog();
    wxTranslations::Set(translations);  // takes it over, and deletes the one before
}

void useToolkitLanguage(WindowLanguage language) {
    prepareToolkitLanguage(language);
    loadToolkitCatalogue(language);
}

}  // namespace sonnarius::gui
