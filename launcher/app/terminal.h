#pragma once
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "launcher/texts/terminal_texts.h"

// The launcher's terminal: every line it says on standard error, "SonnariusPerfTest: " and the
// text, whole and in the window's language (a malformed command line's refusal in the language
// the line asks for), a German line begun as a sentence. The launcher's own texts are named by
// their TerminalText; a text another layer words in English (an output's failure, a file a writer
// refused, what a stopped run left) is given through the reasons' table. The one place of the
// launcher that writes to a standard stream (scripts/check-calls.py). Any thread: a line is one
// write.
namespace sonnarius::app {

class Terminal {
public:
    // `err` null: nothing is said (tests).
    Terminal(std::FILE* err, texts::Language language) : err_(err), language_(language) {}

    texts::Language language() const { return language_; }
    // Text `id` with its arguments, which are shown as they are (names, numbers, words already in
    // the language).
    void say(texts::TerminalText id, std::initializer_list<std::string> args = {}) const;
    // A line another layer composed in English, in the terminal's language.
    void sayComposed(std::string_view english) const;
    // A line of the window's own tables, already in the terminal's language (the window says it
    // in a box where a person is there to read it).
    void sayWindowText(const std::string& text) const { write(text); }
    // A text of another layer in the terminal's language, for an argument of `say`.
    std::string words(std::string_view english) const;
    // A line another layer composed in English as sayComposed says it, without its line end: for
    // the words of an ending at once, which are written without waiting for a reader
    // (platform::LastWordsWording).
    std::string composedLine(std::string_view english) const;

    // The usage text to `out`, or to the error stream after a malformed command line.
    static void writeUsage(std::FILE* out, const std::string& usage);

    // The process's standard streams, for the entry's defaults.
    static std::FILE* standardOutput();
    static std::FILE* standardError();

private:
    // A line as said: in German a sentence, its first word capitalised ("der Bericht …" of a lower
    // layer's words is "Der Bericht …"); the English lines begin as the terminal's lines do.
    std::string sentence(std::string text) const;
    void write(const std::string& text) const;

    std::FILE* err_;
    texts::Language language_;
};

}  // namespace sonnarius::app
