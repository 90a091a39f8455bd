#pragma once
#include <string>
#include <string_view>

// What a box of the start (a refusal, a warning) shows of the program's caption and text, which
// come in its words for the terminal and the start log: the window's words, the text a sentence of
// its own. Any thread.
namespace sonnarius::windows {

struct StartBoxWords {
    std::string caption;
    std::string text;
};

StartBoxWords startBoxWords(std::string_view caption, std::string_view text);

}  // namespace sonnarius::windows
