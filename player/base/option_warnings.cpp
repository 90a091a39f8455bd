/*
 * Words the warnings for option values, all of them through optionWarning so that they share one
 * prefix. numberReadingWarning picks the text from a reader's result; its empty string means there
 * is nothing to warn about.
 */
#include "player/base/option_warnings.h"

#include <algorithm>

namespace sonnarius::base {

std::string optionWarning(std::string_view argument, std::string_view what) {
    std::string text = "WARNING: ";
    text.append(argument).append(": ").append(what);
    return text;
}

std::string numberWithTextWarning(std::string_view argument, std::string_view value, std::string_view rest) {
    // `rest` is taken as the tail of `value`: "50%" with "%" left over gives "50". The min keeps
    // the subtraction from wrapping if `rest` is the longer.
    const std::string_view number = value.substr(0, value.size() - std::min(rest.size(), value.size()));
    return optionWarning(argument, "\"" + std::string(value) + "\" is read as " + std::string(number) + "; \"" +
                                       std::string(rest) + "\" after the number is ignored");
}

std::string notANumberWarning(std::string_view argument, std::string_view value, std::string_view outcome) {
    return optionWarning(argument,
                         "\"" + std::string(value) + "\" is not a number this option takes; " + std::string(outcome));
}

std::string numberReadingWarning(std::string_view argument, std::string_view value, bool read, std::string_view rest,
                                 std::string_view outcomeWhenUnread) {
    // Tested before `rest`, which may hold text for an unread value too.
    if (!read) return notANumberWarning(argument, value, outcomeWhenUnread);
    if (!rest.empty()) return numberWithTextWarning(argument, value, rest);
    return {};
}

}  // namespace sonnarius::base
