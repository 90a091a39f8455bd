/*
 * Makes names and found texts fit for one-line messages by escaping control bytes, and converts
 * escaped text between two quoting styles. Everything that needs escaping passes through one
 * helper, byte by byte.
 */
#include "common/shown_name.h"

#include "common/json_escape.h"

namespace sonnarius {

namespace {

bool isControl(char c) {
    // Where char is signed, UTF-8 bytes above 0x7F are negative and would pass for control
    // characters without this cast.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == 0x7F)
            out += "\\u007f";
        else
            out += escapeJsonString(std::string_view(&c, 1));
    }
    return out;
}

}  // namespace

std::string shownName(std::string_view name) {
    bool plain = true;
    for (const char c : name) plain = plain && !isControl(c);
    // A name without control bytes comes back unchanged, even if it holds a double quote or a
    // backslash.
    if (plain) return std::string(name);
    return "\"" + escaped(name) + "\"";
}

std::string escapedText(std::string_view found, std::size_t limit) {
    if (found.size() <= limit) return escaped(found);
    // Cut where a character starts, never inside one's UTF-8 bytes.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(found[cut]) & 0xC0) == 0x80) --cut;
    // The limit counts bytes before escaping, so the result can be longer. With limit 4, "abcä"
    // followed by more text is cut to "abc…", since byte 4 lies inside the ä.
    return escaped(found.substr(0, cut)) + "…";
}

std::string quotedText(std::string_view found, std::size_t limit) { return "\"" + escapedText(found, limit) + "\""; }

std::string foundTextForGermanQuotes(std::string_view escaped) {
    std::string out;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        // Each backslash begins an escape of two or more bytes; only the quote's needs none here.
        if (escaped[i] == '\\' && i + 1 < escaped.size()) {
            if (escaped[i + 1] != '"') out += '\\';
            out += escaped[++i];
            continue;
        }
        out += escaped[i];
    }
    return out;
}

std::string foundTextForPlainQuotes(std::string_view german) {
    std::string out;
    for (std::size_t i = 0; i < german.size(); ++i) {
        // Existing escapes are copied as pairs, so the second byte of an escaped backslash is not
        // taken for the start of another escape.
        if (german[i] == '\\' && i + 1 < german.size()) {
            out += german[i];
            out += german[++i];
        } else if (german[i] == '"') {
            out += "\\\"";
        } else {
            out += german[i];
        }
    }
    return out;
}

std::string shownName(const std::filesystem::path& path) { return shownName(std::string_view(path.native())); }

}  // namespace sonnarius
