#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace sonnarius::registration {

// Replaces `out` with the pieces joined. Inside a real-time section the text is cut at the
// capacity `out` was given at set-up instead of growing, so a message costs no allocation there.
void assignText(std::string& out, std::initializer_list<std::string_view> pieces);

// The decimal form of a number in a caller's buffer, for messages built without allocating.
std::string_view decimalText(long long value, char (&buffer)[24]) noexcept;

}  // namespace sonnarius::registration
