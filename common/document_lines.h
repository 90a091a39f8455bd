#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The lines of a text document as every reader of a line form takes them (a render or route
// script, a list of answers): each numbered from 1 and without its line end (LF or CR LF), and each
// refusal of one naming the document and the line the same way, "<file>:<line>: <what>", with
// what was found shown printable (quotedText). The text is the document's as the one rule of
// documents took it (platform::readTextDocument, base::readDocument), so that it holds no NUL.
namespace sonnarius {

class DocumentLines {
public:
    // `source`: the document as its refusals name it (a file's name as shownName shows it).
    DocumentLines(std::string_view text, std::string source);

    // Moves to the next line; false after the last (a final line end begins no line).
    bool next();
    std::string_view line() const { return line_; }
    std::uint32_t number() const { return number_; }
    const std::string& source() const { return source_; }

    // "<source>:<line>: <what>" of the current line.
    std::string refusal(std::string_view what) const;

private:
    std::string_view text_;
    std::string source_;
    std::size_t next_ = 0;
    std::string_view line_;
    std::uint32_t number_ = 0;
};

// "<source>:<line>: <what>": a refusal of a document's line where its reader keeps the number.
std::string lineRefusal(std::string_view source, std::uint32_t line, std::string_view what);

}  // namespace sonnarius
