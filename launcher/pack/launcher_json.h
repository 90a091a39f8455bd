#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "common/json_value.h"

// The launcher's JSON reader and writer. The reader is common/json_reader.h under the launcher's
// strict rules (whitespace is space, tab, LF and CR only; no byte-order mark; no leading zeros;
// strings are UTF-8 in the shortest form without encoded surrogates, else "Invalid UTF-8" at the
// sequence's first byte) and reports every error as "Invalid JSON at byte <n>: <message>"; the
// writer produces compact text with every object's members in byte order. Pure functions,
// callable from any thread.
namespace sonnarius::pack {

// Nesting limit: the top value has depth 0, so a container at this depth can only be empty.
inline constexpr int kLauncherJsonMaxDepth = 128;

// The whole text as one value. Throws std::runtime_error "Invalid JSON at byte <n>: <message>".
JsonValue parseJsonText(const char* text, std::size_t length);
inline JsonValue parseJsonText(std::string_view text) { return parseJsonText(text.data(), text.size()); }

// Appends the compact text of `value`: integral numbers below 1e15 in magnitude as "%.0f",
// others as "%.17g", non-finite numbers as 0.
void writeJsonValue(std::string& out, const JsonValue& value);
// Appends one quoted string: bytes below 0x20 as \u00xx (lower case), '"' and '\' escaped,
// every other byte as it is.
void writeJsonString(std::string& out, std::string_view bytes);

// The member when `value` is an object that has `key`, else null.
const JsonValue* findJsonMember(const JsonValue& value, std::string_view key);
// The text of an identifier given as a string or a number: a string as it is, a number rounded
// half away from zero and written as an integer (magnitudes above 2^63 give "0"); anything else,
// or no value, the empty text. So the number 2 and the string "2" name the same thing.
std::string jsonValueText(const JsonValue* value);

}  // namespace sonnarius::pack
