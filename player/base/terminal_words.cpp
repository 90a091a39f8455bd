/*
 * Says a text through the word table, taking the first pair that fits and recursing into its
 * nested messages.
 */
#include "player/base/terminal_words.h"

#include "player/base/word_table.h"

namespace sonnarius::base {

std::string terminalWords(std::string_view text) {
    if (!hasLetter(text)) return std::string(text);
    const auto anything = [](std::string_view) { return true; };
    return sayWithTable(text, Words::english, anything, terminalWords).value_or(std::string(text));
}

}  // namespace sonnarius::base
