/*
 * Turns a text id or an English line into one finished line on the error stream. Ids are looked up
 * and filled in, English lines are translated, and both pass through write, which fixes the German
 * sentence start before the program prefix and line end are added. composedLine takes the same
 * steps but returns the text.
 */
#include "launcher/app/terminal.h"

#include "common/shown_text.h"
#include "launcher/texts/reason_texts.h"
#include "launcher/texts/text_format.h"

namespace sonnarius::app {

namespace {

constexpr const char* kProgram = "SonnariusPerfTest";

std::string programLine(std::string_view text) { return std::string(kProgram) + ": " + std::string(text); }

void writeLine(std::FILE* stream, const std::string& text) {
    if (stream == nullptr) return;
    // One write for the line: the test thread's notes and the window's lines do not mix.
    const std::string line = programLine(text) + "\n";
    std::fputs(line.c_str(), stream);
    // A buffered stream could hold the line back until its buffer fills or the process exits.
    std::fflush(stream);
}

}  // namespace

void Terminal::say(texts::TerminalText id, std::initializer_list<std::string> args) const {
    write(texts::formatText(texts::terminalText(language_, id), std::vector<std::string>(args)));
}

void Terminal::sayComposed(std::string_view english) const { write(words(english)); }

std::string Terminal::words(std::string_view english) const { return texts::localizeLine(english, language_); }

std::string Terminal::composedLine(std::string_view english) const { return programLine(sentence(words(english))); }

std::string Terminal::sentence(std::string text) const {
    return language_ == texts::kGerman ? germanSentence(std::move(text)) : text;
}

void Terminal::write(const std::string& text) const { writeLine(err_, sentence(text)); }

// Usage goes out as given, without prefix or translation.
void Terminal::writeUsage(std::FILE* out, const std::string& usage) {
    if (out != nullptr) std::fputs(usage.c_str(), out);
}

std::FILE* Terminal::standardOutput() { return stdout; }
std::FILE* Terminal::standardError() { return stderr; }

}  // namespace sonnarius::app
