#include "player/base/window_words.h"

#include "player/base/word_table.h"

namespace sonnarius::base {

bool hasWindowWords(std::string_view text) {
    if (!hasLetter(text)) return true;
    return sayWithTable(text, Words::german, hasWindowWords, [](std::string_view t) { return std::string(t); })
        .has_value();
}

std::string windowWords(std::string_view text) {
    if (!hasLetter(text)) return std::string(text);
    // A reading whose messages are all known, else the first reading: what it knows is said.
    if (auto said = sayWithTable(text, Words::german, hasWindowWords, windowWords)) return *said;
    const auto anything = [](std::string_view) { return true; };
    if (auto said = sayWithTable(text, Words::german, anything, windowWords)) return *said;
    return std::string(kWithoutGermanWords);
}

}  // namespace sonnarius::base
