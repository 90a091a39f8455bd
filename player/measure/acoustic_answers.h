#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "player/measure/acoustic_test.h"

// A listener's answers written down beforehand, for a reference run without anyone at the machine
// (and for its tests): one answer a line, "<seconds> <start|dropout|clean|abort>", seconds after the
// output started, in order; blank lines and lines starting with '#' are skipped. They are posted
// through the same mailbox a click on the calibration window posts to.
namespace sonnarius::measure {

struct ScriptedAnswer {
    std::int64_t atMs = 0;
    AcousticCommand command = AcousticCommand::start;
};

struct ScriptedAnswers {
    std::vector<ScriptedAnswer> answers;
    std::string error;  // "<where>: line <n>: <what>"; empty when the text was read
};

// `where` names the text in an error (its file).
ScriptedAnswers parseScriptedAnswers(std::string_view text, const std::string& where);
// Reads the file; an unreadable file is an error naming it.
ScriptedAnswers readScriptedAnswers(const std::filesystem::path& file);

// Posts each answer once its time has come. Audio worker thread.
class ScriptedListener {
public:
    explicit ScriptedListener(std::vector<ScriptedAnswer> answers) : answers_(std::move(answers)) {}
    // The answers posted in this round, in order: an answer whose mailbox is still taken waits
    // for the next round, and so do the ones after it.
    std::vector<ScriptedAnswer> post(std::int64_t elapsedMs, AcousticCalibration& calibration, std::int64_t ticks);
    bool finished() const { return next_ == answers_.size(); }

private:
    std::vector<ScriptedAnswer> answers_;
    std::size_t next_ = 0;
};

}  // namespace sonnarius::measure
