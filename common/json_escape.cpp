/*
 * Escapes bytes for JSON strings in one pass; both public functions share the loop and differ only
 * in the quotes around it.
 */
#include "common/json_escape.h"

namespace sonnarius {

namespace {
void appendEscaped(std::string& out, std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (char c : utf8) {
        // Where char is signed, a byte such as 0xC3 is negative: uncast, it would pass the test
        // below 0x20 and index kHex out of range.
        unsigned char b = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (b < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[b >> 4]);
                    out.push_back(kHex[b & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
}
}  // namespace

std::string escapeJsonString(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    appendEscaped(out, utf8);
    return out;
}

std::string jsonQuoted(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    out.push_back('"');
    appendEscaped(out, utf8);
    out.push_back('"');
    return out;
}

}  // namespace sonnarius
