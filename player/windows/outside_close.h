#pragma once

class wxTopLevelWindow;

// A tool window of the player that another program destroys (`xdotool windowclose`, a window
// manager's kill) closes as its close button closes it, without a question: its display window is
// gone and cannot be shown again, so a window that hides on close goes as well, and what its close
// stores is stored. Main thread.
namespace sonnarius::windows {

void closeWhenDestroyedFromOutside(wxTopLevelWindow& window);

}  // namespace sonnarius::windows
