/*
 * Builds message text in strings and buffers that the caller owns, so that inside a real-time
 * section nothing has to be allocated.
 */
#include "player/registration/bounded_text.h"

#include <algorithm>
#include <charconv>

#include "common/realtime.h"

namespace sonnarius::registration {

void assignText(std::string& out, std::initializer_list<std::string_view> pieces) {
    out.clear();
    const bool bounded = RealtimeSection::active();
    for (std::string_view piece : pieces) {
        if (bounded) piece = piece.substr(0, std::min(piece.size(), out.capacity() - out.size()));
        out.append(piece);
    }
}

std::string_view decimalText(long long value, char (&buffer)[24]) noexcept {
    // The longest value, -9223372036854775808, takes 20 of the 24 characters; no terminating zero
    // is written.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

}  // namespace sonnarius::registration
