/*
 * Converts between UTF-8 and wide text one code point at a time. Both UTF-8 readers loop over
 * decodeOne, which moves the position on even when it fails; on a failure one puts in U+FFFD and
 * goes on, the other drops everything decoded so far. Both writers share encodeUtf8 and turn its
 * refusal into an exception or an empty string.
 */
#include "platform/text.h"

#include "common/char_codes.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

namespace sonnarius {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `pos`. Returns the code point and advances `pos`, or returns
// nothing and advances `pos` past the maximal invalid subpart.
std::optional<char32_t> decodeOne(std::string_view s, std::size_t& pos) {
    // Read unchecked, so `pos` must be below s.size(), as both callers' loops ensure.
    const auto b0 = static_cast<std::uint8_t>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int need = 0;
    char32_t cp = 0;
    // The lead byte narrows these bounds for the second byte alone, which refuses overlong forms
    // (E0 80 80), surrogates (ED A0 80) and values past U+10FFFF (F4 90 80 80).
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++pos;
        return std::nullopt;
    }
    ++pos;
    for (int i = 0; i < need; ++i) {
        if (pos >= s.size()) return std::nullopt;
        const auto b = static_cast<std::uint8_t>(s[pos]);
        // The refused byte is not consumed, as it may start the next sequence: E2 82 41 fails
        // once, then gives 'A'.
        if (b < lo || b > hi) return std::nullopt;
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        ++pos;
    }
    return cp;
}

bool validScalar(char32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

std::optional<std::string> encodeUtf8(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (wchar_t w : wide) {
        const auto cp = static_cast<char32_t>(w);
        if (!validScalar(cp)) return std::nullopt;
        appendUtf8(out, cp);
    }
    return out;
}

}  // namespace

std::wstring utf8ToWide(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        auto cp = decodeOne(utf8, pos);
        out.push_back(static_cast<wchar_t>(cp ? *cp : kReplacement));
    }
    return out;
}

std::wstring utf8ToWideStrict(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        auto cp = decodeOne(utf8, pos);
        if (!cp) return {};
        out.push_back(static_cast<wchar_t>(*cp));
    }
    return out;
}

std::string wideToUtf8(std::wstring_view wide) {
    auto out = encodeUtf8(wide);
    if (!out) throw std::system_error(EILSEQ, std::system_category(), "wide text is not valid Unicode");
    return std::move(*out);
}

std::string wideToUtf8OrEmpty(std::wstring_view wide) {
    auto out = encodeUtf8(wide);
    return out ? std::move(*out) : std::string{};
}

std::wstring toWideMessage(const char* text) {
    if (text == nullptr) return L"Unknown loading error";
    const std::string_view bytes(text, std::strlen(text));
    std::wstring strict = utf8ToWideStrict(bytes);
    // An empty result from non-empty bytes means invalid UTF-8; only then does the Latin-1 path
    // run.
    if (!strict.empty() || bytes.empty()) return strict;
    std::wstring latin1;
    latin1.reserve(bytes.size());
    // Without the unsigned char step, byte E9 in a signed char would widen to a negative value
    // instead of U+00E9.
    for (char c : bytes) latin1.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return latin1;
}

std::wstring toWideMessageFromString(const std::string& text) { return toWideMessage(text.c_str()); }

std::size_t utf16Length(std::wstring_view wide) {
    std::size_t n = 0;
    // Above U+FFFF UTF-16 needs a surrogate pair: U+1F600 counts 2, 'A' counts 1.
    for (wchar_t w : wide) n += static_cast<std::uint32_t>(w) > 0xFFFF ? 2 : 1;
    return n;
}

}  // namespace sonnarius
