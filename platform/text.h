#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Text conversion between UTF-8 (inside the program) and wide text. On Linux "wide" is UTF-32
// (wchar_t); a lone surrogate code point is invalid wide text.
namespace sonnarius {

// Lenient: every malformed sequence becomes U+FFFD.
std::wstring utf8ToWide(std::string_view utf8);
// Empty when the input is empty or not valid UTF-8.
std::wstring utf8ToWideStrict(std::string_view utf8);
// Strict: an unpaired surrogate or a value above U+10FFFF throws std::system_error (EILSEQ).
std::string wideToUtf8(std::wstring_view wide);
// Empty when the input is empty or not valid.
std::string wideToUtf8OrEmpty(std::wstring_view wide);
// Display text of an exception message: null gives "Unknown loading error"; invalid UTF-8 is
// widened byte by byte (Latin-1) so that no message is lost.
std::wstring toWideMessage(const char* text);
std::wstring toWideMessageFromString(const std::string& text);

// Length in UTF-16 code units, for limits that are stated in UTF-16 units.
std::size_t utf16Length(std::wstring_view wide);

}  // namespace sonnarius
