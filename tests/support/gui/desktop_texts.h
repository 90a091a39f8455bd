#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the desktop's own widgets say (GTK's, inside the toolkit's file dialog): the toolkit neither
// lists nor labels them, so they are read from the desktop library itself.
namespace sonnarius::gui::testing {

// Every text shown from `widget` (a GtkWidget*, as wxWindow::GetHandle gives it) down, its
// internal children included: labels as they show (a button's label among them, without its
// mnemonic's underscore) and the titles of list columns. Main thread.
std::vector<std::string> desktopTexts(void* widget);

// The desktop's window titled `title` that is on the screen, other than `except`, or null: a box
// of the toolkit's and the desktop's own file dialog alike, which the toolkit does not list among
// its windows. Main thread.
void* shownDesktopWindow(const std::string& title, const void* except);

// Answers the desktop's dialog `widget` as its Cancel button does; false when it is no such dialog.
// Main thread.
bool cancelDesktopDialog(void* widget);

// Everything the box titled `title` shows (its buttons' labels among it), opened by `open` over the
// window `except` (which may bear the same title), read from its widgets once it is on the screen;
// the box is then answered as Escape or Cancel answers it. None when no such box was shown, or
// `open` did not return within two minutes. Main thread, inside the toolkit's loop.
std::optional<std::vector<std::string>> shownBoxTexts(const std::string& title, const void* except, const std::function<void()>& open);

// The word the desktop's file lists show in their Type column for `category` ("Program"), in the
// language of its catalogue now.
std::string desktopTypeWord(const char* category);

// The texts a box showed in one line, " | " between them, for a failure's message.
std::string joinedTexts(const std::vector<std::string>& texts);

}  // namespace sonnarius::gui::testing
