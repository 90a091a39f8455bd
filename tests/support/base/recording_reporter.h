#pragma once
#include <string>
#include <vector>

#include "player/base/user_reporter.h"
#include "tests/support/base/scoped_process_services.h"

using namespace sonnarius::base;

namespace sonnarius::fixtures {

// Records what foundation code tells the user: while it lives, a foundation owner of its own
// made with this reporter is installed.
class RecordingReporter : public UserReporter {
public:
    struct Box {
        std::string caption;
        std::string text;
    };
    RecordingReporter() = default;
    RecordingReporter(const RecordingReporter&) = delete;
    RecordingReporter& operator=(const RecordingReporter&) = delete;

    void showError(std::string_view caption, std::string_view text) override {
        boxes.push_back({std::string(caption), std::string(text)});
    }
    void showStatus(std::string_view text) override { statusLines.emplace_back(text); }

    std::vector<Box> boxes;
    std::vector<std::string> statusLines;

private:
    ScopedProcessServices scope_{this};
};

}  // namespace sonnarius::fixtures
