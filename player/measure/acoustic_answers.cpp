/*
 * Turns a text of timed answers into a checked list and feeds that list to the calibration as
 * output time passes. Reading a file and parsing a text report failure the same way, through the
 * error string of the result, with no answers kept. The listener then walks the list once with a
 * single index. Because parsing refuses times that go backwards, it only needs to look at the next
 * answer to know whether one is due.
 */
#include "player/measure/acoustic_answers.h"
#include "common/document_lines.h"
#include "common/shown_name.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "player/base/file_contents.h"

namespace sonnarius::measure {
namespace {

// A script of answers is a few lines; a mistaken path must not fill memory.
constexpr std::uintmax_t kMaxAnswerFileBytes = 1 << 20;

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

ScriptedAnswers parseScriptedAnswers(std::string_view text, const std::string& where) {
    ScriptedAnswers out;
    double lastSeconds = 0.0;
    DocumentLines lines(text, where);
    while (lines.next()) {
        const std::string_view line = trimmed(lines.line());
        if (line.empty() || line.front() == '#') continue;
        // The answers are cleared so that a refused text gives an error and nothing to play, even
        // if earlier lines were good.
        const auto fail = [&](const std::string& what) {
            out.answers.clear();
            out.error = lines.refusal(what);
            return out;
        };
        const std::size_t gap = line.find_first_of(" \t");
        const std::string_view time = line.substr(0, gap);
        const std::string_view name = gap == std::string_view::npos ? std::string_view{} : trimmed(line.substr(gap));
        double seconds = 0.0;
        const auto [ptr, ec] = std::from_chars(time.data(), time.data() + time.size(), seconds);
        // The number must fill the whole field, so "1.5s" is refused; from_chars also reads "inf"
        // and "nan", which isfinite rejects.
        if (ec != std::errc{} || ptr != time.data() + time.size() || !std::isfinite(seconds) || seconds < 0.0 ||
            seconds > 1e6)
            return fail(quotedText(time) + " is not a time in seconds (0 to 1000000)");
        if (seconds < lastSeconds) return fail("answers must be in time order");
        const std::optional<AcousticCommand> command = acousticCommandNamed(name);
        if (!command) return fail(quotedText(name) + " is not an answer (start, dropout, clean, abort)");
        lastSeconds = seconds;
        // Seconds are rounded to whole milliseconds: "2.5 clean" is stored as atMs 2500.
        out.answers.push_back({static_cast<std::int64_t>(std::llround(seconds * 1000.0)), *command});
    }
    return out;
}

ScriptedAnswers readScriptedAnswers(const std::filesystem::path& file) {
    std::string text;
    try {
        text = base::readDocument(file, kMaxAnswerFileBytes, base::DocumentOrigin::diskOnly);
    } catch (const base::DocumentRefused& e) {
        ScriptedAnswers out;
        out.error = e.what();
        return out;
    }
    return parseScriptedAnswers(text, shownName(file));
}

std::vector<ScriptedAnswer> ScriptedListener::post(std::int64_t elapsedMs, AcousticCalibration& calibration,
                                                   std::int64_t ticks) {
    std::vector<ScriptedAnswer> posted;
    while (next_ < answers_.size() && answers_[next_].atMs <= elapsedMs) {
        // The index moves only after a successful post, so a refused answer is tried again in the
        // next round.
        if (!calibration.post(answers_[next_].command, ticks)) break;
        posted.push_back(answers_[next_++]);
    }
    return posted;
}

}  // namespace sonnarius::measure
