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
    // The message itself stays, quoted as the program's own words: a window that hid it would
    // leave the user without what failed and where.
    return std::string(kWithoutGermanWords) + ": \u201e" + std::string(text) + "\u201c";
}

std::string windowSentence(std::string_view text) {
    std::string said = windowWords(text);
    // The table's German texts begin in small letters, as they also stand inside others; one that
    // opens with an article or a pronoun is a sentence and begins with a capital letter in a box.
    // A text that opens with a name ("midionly braucht ...") keeps it as it is.
    const std::string_view first = std::string_view(said).substr(0, said.find(' '));
    for (const std::string_view opener : {"der", "die", "das", "es", "ein", "eine", "kein", "keine", "dieses"})
        if (first == opener) said[0] = static_cast<char>(said[0] - 'a' + 'A');
    return said;
}

}  // namespace sonnarius::base
