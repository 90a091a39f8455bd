#pragma once
#include <string>
#include <vector>

#include "player/base/user_reporter.h"

using namespace sonnarius::base;

namespace sonnarius::fixtures {

// Records what foundation code tells the user; installed for its lifetime.
class RecordingReporter : public UserReporter {
public:
    struct Box {
        std::string caption;
        std::string text;
    };
    RecordingReporter() : previous_(setUserReporter(this)) {}
    ~RecordingReporter() override { setUserReporter(previous_); }
    RecordingReporter(const RecordingReporter&) = delete;
    RecordingReporter& operator=(const RecordingReporter&) = delete;

    void showError(std::string_view caption, std::string_view text) override {
        boxes.push_back({std::string(caption), std::string(text)});
    }
    void showStatus(std::string_view text) override { statusLines.emplace_back(text); }

    std::vector<Box> boxes;
    std::vector<std::string> statusLines;

private:
    UserReporter* previous_;
};

}  // namespace sonnarius::fixtures
