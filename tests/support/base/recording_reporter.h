#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "player/base/user_reporter.h"
#include "player/base/window_words.h"
#include "tests/support/common/language_faults.h"
#include "tests/support/base/scoped_process_services.h"

using namespace sonnarius::base;

namespace sonnarius::fixtures {

// Records what foundation code tells the user: while it lives, a foundation owner of its own
// made with this reporter is installed. Every text must have the window's German words, for the
// player's windows show it (each test that reaches a message checks it so).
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
        expectWindowWords(caption);
        expectWindowWords(text);
        boxes.push_back({std::string(caption), std::string(text)});
    }
    void showStatus(std::string_view text) override {
        expectWindowWords(text);
        statusLines.emplace_back(text);
    }

    std::vector<Box> boxes;
    std::vector<std::string> statusLines;

private:
    static void expectWindowWords(std::string_view text) {
        EXPECT_TRUE(hasWindowWords(text)) << "a window would show no German words for \"" << text << "\"";
        const std::string shown = windowWords(text);
        EXPECT_EQ(germanTextFaults(withoutPaths(shown)), std::vector<std::string>{}) << "a window would show: " << shown;
    }

    ScopedProcessServices scope_{this};
};

}  // namespace sonnarius::fixtures
