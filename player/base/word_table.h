#pragma once
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The player's messages in both of its languages: English, as the terminal, the start log and the
// launcher read them, and German, as the windows show them. Each pair is one text with the
// placeholders of common/text_pattern.h: "{d}" a name, code or path kept as it is, "[d]" a quantity
// written in the convention of the language it is said in (German "34,6 s", "15.718 Stimmen"),
// "<d>" a message that is said in turn. A text composed in either language is read by the same pair, so
// the lower layers may compose a message in whichever language their own callers want. Pure data
// and functions: any thread.
namespace sonnarius::base {

struct WordPair {
    std::string_view english;
    std::string_view german;
};

// Most specific first where two pairs could read one text.
std::span<const WordPair> wordTable();

enum class Words { english, german };

// `text` in the words of `to`, read by the first pair whose English or German pattern it is with
// every message placeholder standing for a text that `known` accepts; each such text is said by
// `said`. Nothing when no pair reads it.
std::optional<std::string> sayWithTable(std::string_view text, Words to,
                                        const std::function<bool(std::string_view)>& known,
                                        const std::function<std::string(std::string_view)>& said);

// Whether `text` holds a letter: a text of digits and signs is the same in every language.
bool hasLetter(std::string_view text);

}  // namespace sonnarius::base
