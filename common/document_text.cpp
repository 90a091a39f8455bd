#include "common/document_text.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/shown_name.h"

namespace sonnarius {

namespace {

struct Mark {
    std::string_view bytes;
    const char* name;
};

// UTF-32LE first: its mark begins with UTF-16LE's.
constexpr std::array<Mark, 5> kMarks{{
    {std::string_view("\xFF\xFE\x00\x00", 4), "UTF-32LE"},
    {std::string_view("\x00\x00\xFE\xFF", 4), "UTF-32BE"},
    {std::string_view("\xEF\xBB\xBF", 3), "UTF-8"},
    {std::string_view("\xFF\xFE", 2), "UTF-16LE"},
    {std::string_view("\xFE\xFF", 2), "UTF-16BE"},
}};

const Mark* markOf(std::string_view bytes) {
    for (const Mark& mark : kMarks)
        if (bytes.substr(0, mark.bytes.size()) == mark.bytes) return &mark;
    return nullptr;
}

// The encoding the zero bytes among the first four show (the first characters of a document are
// ASCII, so UTF-16 puts a zero beside each and UTF-32 three); null when there is none.
const char* encodingOfZeros(std::string_view bytes) {
    if (bytes.size() < 2) return nullptr;
    const auto zero = [&](std::size_t i) { return i < bytes.size() && bytes[i] == '\0'; };
    if (bytes.size() >= 4 && zero(0) && zero(1) && zero(2) && !zero(3)) return "UTF-32BE";
    if (bytes.size() >= 4 && !zero(0) && zero(1) && zero(2) && zero(3)) return "UTF-32LE";
    if (zero(0) && !zero(1)) return "UTF-16BE";
    if (!zero(0) && zero(1)) return "UTF-16LE";
    return nullptr;
}

// How much of a NUL's line its refusal shows on either side of it.
constexpr std::size_t kAroundNul = 40;

// "holds a NUL byte on line 3 ("workers=2\u0000"): a text document has none"; empty without one.
std::string nulRefusal(std::string_view bytes) {
    const void* found = std::memchr(bytes.data(), '\0', bytes.size());
    if (found == nullptr) return {};
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    std::size_t line = 1;
    for (const char c : bytes.substr(0, at)) line += c == '\n' ? 1 : 0;
    const std::size_t lineStart = bytes.rfind('\n', at) == std::string_view::npos ? 0 : bytes.rfind('\n', at) + 1;
    std::size_t lineEnd = bytes.find('\n', at);
    if (lineEnd == std::string_view::npos) lineEnd = bytes.size();
    if (lineEnd > lineStart && bytes[lineEnd - 1] == '\r') --lineEnd;
    // A long line is shown around its NUL, each side cut where a character starts.
    std::size_t from = at - lineStart > kAroundNul ? at - kAroundNul : lineStart;
    while (from > lineStart && (static_cast<unsigned char>(bytes[from]) & 0xC0) == 0x80) --from;
    std::size_t to = std::min(lineEnd, at + 1 + kAroundNul);
    while (to < lineEnd && to > at + 1 && (static_cast<unsigned char>(bytes[to]) & 0xC0) == 0x80) --to;
    const std::string shown = escapedText(bytes.substr(from, to - from), to - from);
    return "holds a NUL byte on line " + std::to_string(line) + " (\"" + (from > lineStart ? "…" : "") + shown +
           (to < lineEnd ? "…" : "") + "\"): a text document has none";
}

}  // namespace

std::string documentEncodingRefusal(std::string_view bytes) {
    if (const Mark* mark = markOf(bytes)) {
        if (mark->bytes.size() == 3) return nulRefusal(bytes.substr(3));
        return std::string("begins with a ") + mark->name + " byte-order mark: documents are read as UTF-8";
    }
    if (const char* encoding = encodingOfZeros(bytes))
        return std::string("begins with zero bytes between its characters, as ") + encoding +
               " text does: documents are read as UTF-8";
    return nulRefusal(bytes);
}

std::size_t utf8ByteOrderMarkLength(std::string_view bytes) {
    const Mark* mark = markOf(bytes);
    return mark != nullptr && mark->bytes.size() == 3 ? 3 : 0;
}

std::string byteOrderMarkName(std::string_view bytes) {
    const Mark* mark = markOf(bytes);
    return mark != nullptr ? std::string("a ") + mark->name + " byte-order mark" : std::string();
}

}  // namespace sonnarius
