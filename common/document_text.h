#pragma once
#include <string>
#include <string_view>

// The one rule by which the bytes of a text document (an organ project, a logic document, a
// profile, a plan, a script) become its text: documents are UTF-8. A UTF-8 byte-order mark, which
// some editors write, is not part of the text; a document in UTF-16 or UTF-32 (with its mark, or
// without one, as the zero bytes between its first characters show) is refused by name rather than
// read as bytes no reader would understand; so is one that holds a NUL byte anywhere, naming its
// line: no text has one, and a reader that met it would cut its own message there (a C string
// ends at a NUL) or take a damaged file for a shorter good one.
namespace sonnarius {

// What keeps the bytes from being a document's text, in words that follow the document's name:
// "begins with a UTF-16LE byte-order mark: documents are read as UTF-8", "holds a NUL byte on line
// 3 ("workers=2\u0000"): a text document has none" (the line shown printable, cut around the NUL
// when long); empty when they are UTF-8 text (a UTF-8 mark included).
std::string documentEncodingRefusal(std::string_view bytes);

// The length of the UTF-8 byte-order mark the bytes begin with: 3, or 0 without one.
std::size_t utf8ByteOrderMarkLength(std::string_view bytes);

// The byte-order mark the bytes begin with, named ("a UTF-8 byte-order mark", "a UTF-16BE
// byte-order mark"); empty without one. For a reader that met it where text should be.
std::string byteOrderMarkName(std::string_view bytes);

}  // namespace sonnarius
