#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The line form of plans and requests: key '=' value, lines ended by '\n'. Any thread.
namespace sonnarius::measure {

// Calls `line(key, value, number)` for every line with a '=': the key is the text before the first
// '=', untrimmed; the value is the rest without the '\r' of a CR LF line end; blanks stay where they
// are, for the reader to refuse where a value must not have them; `number` is the line's, from 1,
// so that every reader can say where a value it refuses stands (whereInFile). Empty lines, lines of
// blanks alone and, with `comments`, lines whose first character is '#' are passed over; every
// other line without a '=' goes to `notKeyValue(row, number)` (the row without its '\r'), so that no
// reader passes over a line it cannot read without a word. Stops when either returns false.
template <typename NotKeyValue, typename Line>
void forEachKeyValue(std::string_view text, bool comments, NotKeyValue&& notKeyValue, Line&& line) {
    std::size_t start = 0;
    std::uint32_t number = 0;
    while (start < text.size()) {
        ++number;
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view row = text.substr(start, end - start);
        start = end + 1;
        if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
        if (row.find_first_not_of(" \t") == std::string_view::npos || (comments && row[0] == '#')) continue;
        const std::size_t equals = row.find('=');
        if (equals == std::string_view::npos) {
            if (!notKeyValue(row, number)) return;
            continue;
        }
        if (!line(row.substr(0, equals), row.substr(equals + 1), number)) return;
    }
}

// Why a line is no key=value line, as the plans' and the requests' refusals say it.
inline constexpr const char* kNotKeyValue = "not key=value";

// " (line 4 of plan.txt)": where a plan's or a request's value stands, as their refusals say it.
inline std::string whereInFile(std::uint32_t number, std::string_view source) {
    return " (line " + std::to_string(number) + " of " + std::string(source) + ")";
}

// What keeps a key or a value of a plan or a request from being read as written: a blank or tab
// before or after it ("seq= 7", "workers =4"), which an editor shows as nothing. Empty when there
// is none.
inline std::string blanksAroundProblem(std::string_view text, const char* what) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (!text.empty() && (blank(text.front()) || blank(text.back()))) return std::string("blanks around the ") + what;
    return {};
}

}  // namespace sonnarius::measure
