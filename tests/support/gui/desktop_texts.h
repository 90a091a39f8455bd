#pragma once
#include <string>
#include <vector>

// What the desktop's own widgets say (GTK's, inside the toolkit's file dialog): the toolkit neither
// lists nor labels them, so they are read from the desktop library itself.
namespace sonnarius::gui::testing {

// Every text shown from `widget` (a GtkWidget*, as wxWindow::GetHandle gives it) down, its
// internal children included: labels as they show (a button's label among them, without its
// mnemonic's underscore) and the titles of list columns. Main thread.
std::vector<std::string> desktopTexts(void* widget);

// The word the desktop's file lists show in their Type column for `category` ("Program"), in the
// language of its catalogue now.
std::string desktopTypeWord(const char* category);

}  // namespace sonnarius::gui::testing
