/*
 * Carries status texts, titles and register indexes from the posting thread to the main window: a
 * post takes the mutex, looks at the frame pointer and queues a call that the main thread runs
 * later.
 */
#include "player/windows/frame_window_sink.h"

#include <string>

#include "player/windows/main_frame.h"

namespace sonnarius::windows {

void FrameWindowSink::attach(MainFrame* frame) {
    LockGuard lock(mutex_);
    frame_ = frame;
}

void FrameWindowSink::detach() {
    LockGuard lock(mutex_);
    frame_ = nullptr;
}

void FrameWindowSink::postStatus(std::string_view text) {
    LockGuard lock(mutex_);
    if (frame_ == nullptr) return;
    // The queued call captures this local pointer instead of `this`: it runs after the lock is
    // gone and must not read `frame_` without it.
    MainFrame* frame = frame_;
    // The queued call runs only while the frame lives: the toolkit drops a destroyed window's calls.
    frame->CallAfter([frame, copy = std::string(text)] { frame->showPostedStatus(copy); });
}

void FrameWindowSink::postMidiTitle(std::string_view text) {
    LockGuard lock(mutex_);
    if (frame_ == nullptr) return;
    MainFrame* frame = frame_;
    frame->CallAfter([frame, copy = std::string(text)] { frame->showMidiTitle(copy); });
}

void FrameWindowSink::postRegisterButton(std::size_t index) {
    LockGuard lock(mutex_);
    if (frame_ == nullptr) return;
    MainFrame* frame = frame_;
    frame->CallAfter([frame, index] { frame->addRegisterButton(index); });
}

}  // namespace sonnarius::windows
