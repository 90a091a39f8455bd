/*
 * Hands each task to CallAfter, which returns before the task runs.
 */
#include "gui/event_poster.h"

#include <wx/event.h>

#include <utility>

namespace sonnarius::gui {

void EventPoster::post(std::function<void()> task) { target_.CallAfter(std::move(task)); }

}  // namespace sonnarius::gui
