#pragma once
#include <cstddef>
#include <string_view>

#include "common/mutex.h"
#include "player/program/window_sink.h"

// The audio worker's messages into the main window: each status text (copied) and each register
// button is queued to the window and handled on the main thread after the current event. Once
// the window is gone (`detach`, by the window as it goes), posts are dropped. Any thread posts.
namespace sonnarius::windows {

class MainFrame;

class FrameWindowSink final : public program::WindowSink {
public:
    // Main thread.
    void attach(MainFrame* frame);
    void detach();

    void postStatus(std::string_view text) override;
    void postMidiTitle(std::string_view text) override;
    void postRegisterButton(std::size_t index) override;

private:
    Mutex mutex_;
    MainFrame* frame_ = nullptr;
};

}  // namespace sonnarius::windows
