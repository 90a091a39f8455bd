#pragma once
#include <functional>

#include "gui/poster.h"

class wxEvtHandler;

// Posts into a window: each task is queued to the window's event handler and runs on the main
// thread. The window must outlive every thread that posts (its owner joins them before closing).
namespace sonnarius::gui {

class EventPoster final : public Poster {
public:
    explicit EventPoster(wxEvtHandler& target) : target_(target) {}
    void post(std::function<void()> task) override;

private:
    wxEvtHandler& target_;
};

}  // namespace sonnarius::gui
