#pragma once
#include <string>
#include <string_view>

// The warnings of a command-line option whose value is not taken as it was written, each naming the
// argument; the player prints them on standard error and in its start log and starts all the same.
// Any thread; pure.
namespace sonnarius::base {

// "WARNING: <argument>: <what>".
std::string optionWarning(std::string_view argument, std::string_view what);
// A number was read from the start of `value` (the option's value or one number of a list) and
// `rest`, the text after it, is left out ("fadeat=50%").
std::string numberWithTextWarning(std::string_view argument, std::string_view value, std::string_view rest);
// The value is no number; `outcome` says what the option does instead ("the option is ignored").
std::string notANumberWarning(std::string_view argument, std::string_view value, std::string_view outcome);
// The warning for a number read from `value` by a reader of leading_numbers.h, or nothing when it
// was the whole value: `read` tells whether a number was read, `rest` is what the reader left.
std::string numberReadingWarning(std::string_view argument, std::string_view value, bool read, std::string_view rest,
                                 std::string_view outcomeWhenUnread = "the option is ignored");

}  // namespace sonnarius::base
