#pragma once
#include <string>
#include <string_view>

// The terminal speaks English. The player's windows speak German, and some of their texts also
// reach the terminal: a refused start's box (echoed on standard error), a status line (printed
// by a run without a window), a box of the voicing. Every such line passes through here on its
// way to the terminal, so that it comes in English (the table of word_table.h); a text the table
// does not know passes as it is. Any thread.
namespace sonnarius::base {

// The English words of `text` (a caption, a box's text or a status line).
std::string terminalWords(std::string_view text);

}  // namespace sonnarius::base
