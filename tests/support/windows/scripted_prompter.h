#pragma once
#include <deque>
#include <string>
#include <vector>

#include "player/windows/main_window_model.h"

// The windows' message boxes and file dialogs answered from a script: what was told, asked and
// offered is kept in order; questions without a scripted answer are cancelled, and so are file
// dialogs without a scripted path.
namespace sonnarius::windows::testing {

class ScriptedPrompter final : public WindowPrompter {
public:
    std::vector<std::string> told, asked, warned, failed;  // failed: the error boxes
    std::deque<Answer> answers;
    std::deque<std::string> files;
    std::vector<FileChoice> choices;

    void inform(const std::string& caption, const std::string& text) override { told.push_back(caption + ": " + text); }
    // Every box is told; warnings and errors are also kept apart.
    void warn(const std::string& caption, const std::string& text, bool failure) override {
        told.push_back(caption + ": " + text);
        (failure ? failed : warned).push_back(caption + ": " + text);
    }
    Answer askYesNoCancel(const std::string& caption, const std::string& text) override {
        asked.push_back(caption + ": " + text);
        if (answers.empty()) return Answer::Cancel;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    std::string chooseFile(const FileChoice& choice) override {
        choices.push_back(choice);
        if (files.empty()) return {};
        std::string path = files.front();
        files.pop_front();
        return path;
    }
};

}  // namespace sonnarius::windows::testing
