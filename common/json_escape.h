#pragma once
#include <string>
#include <string_view>

namespace sonnarius {

// The escaping every JSON writer of the system uses: \" \\ \n \r \t, every other byte below 0x20
// as \u00xx (lower-case hex); all other bytes, 0x7F and non-ASCII included, unchanged.
std::string escapeJsonString(std::string_view utf8);
// The escaped text between two double quotes.
std::string jsonQuoted(std::string_view utf8);

}  // namespace sonnarius
