#pragma once

// The language of a program's windows, and the toolkit's own words in it: the labels of its stock
// buttons ("Ja", "Nein", "Schließen"), its file dialogs (their buttons, places, columns and the
// desktop's names of file types) and its message boxes. A program's windows speak one language:
// the player's German, the launcher's the one its --lang option or the locale chose.
namespace sonnarius::gui {

enum class WindowLanguage { german, english };

// The process's part, before the toolkit starts: the desktop library reads its translations
// through the C library's message catalogues, chosen by the messages locale and LANGUAGE. This sets
// LANGUAGE (which child programs inherit) and the messages locale for `language`, whatever LANG
// says; the C library's own messages (strerror, and so every system error a program prints) stay
// English, as the terminal's, the logs' and the files' texts are; LC_NUMERIC is not touched, so
// numbers in files and protocols keep the "C" conventions. Main thread, before any other thread
// runs: it changes the environment.
void prepareToolkitLanguage(WindowLanguage language);

// The toolkit's own catalogue in `language`, once the toolkit has started (Toolkit does both).
// Main thread.
void loadToolkitCatalogue(WindowLanguage language);

// Both, for a toolkit that already runs (a test that opens the same dialogs in the other language):
// what opens after the call speaks `language`. Main thread; LANGUAGE must already be set (by the
// Toolkit's start), so that no other thread ever reads an environment that is being reallocated.
void useToolkitLanguage(WindowLanguage language);

}  // namespace sonnarius::gui
