/*
 * Builds indented JSON in one growing string, with a stack holding one flag per open container.
 * The stack's depth gives the indentation, and its top flag tells whether a comma is due. writeKey
 * calls nextItem itself, while a caller adding a bare array element calls it before the value.
 * Text is only ever appended, so the order of calls is the order of the output, and the caller
 * sees to it that each key is followed by one value.
 */
#include "launcher/app/payload_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/text.h"

namespace sonnarius::app {

void PayloadWriter::open(char bracket) {
    out_ += bracket;
    firstFlags_.push_back(true);
}

void PayloadWriter::newlineIndent() {
    out_ += '\n';
    out_.append(2 * firstFlags_.size(), ' ');
}

void PayloadWriter::nextItem() {
    // Outside any container there is no flag and no indentation, so a top-level value gets no
    // separator.
    if (firstFlags_.empty()) return;
    if (!firstFlags_.back()) out_ += ',';
    firstFlags_.back() = false;
    newlineIndent();
}

void PayloadWriter::closeContainer(char bracket) {
    // The flag is read before the pop discards it, and the pop comes before the new line so that
    // the bracket is indented at the parent's depth.
    const bool empty = firstFlags_.empty() || firstFlags_.back();
    if (!firstFlags_.empty()) firstFlags_.pop_back();
    if (!empty) newlineIndent();
    out_ += bracket;
}

void PayloadWriter::writeKey(std::string_view name) {
    nextItem();
    writeString(name);
    out_ += ": ";
}

void PayloadWriter::writeString(std::string_view text) {
    // Every string goes out as UTF-8, whatever its source held: a path or a system text in another
    // encoding (a home folder "M\xfcller", a damaged os-release) has each stray byte as U+FFFD.
    std::string repaired;
    // An empty result for a text that is not empty is taken as the sign of malformed bytes; only
    // then is the text converted there and back.
    if (!text.empty() && utf8ToWideStrict(text).empty()) repaired = wideToUtf8(utf8ToWide(text));
    const std::string_view bytes = repaired.empty() ? text : std::string_view(repaired);
    out_ += '"';
    for (const char c : bytes) {
        switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out_ += escape;
                } else {
                    out_ += c;
                }
        }
    }
    out_ += '"';
}

void PayloadWriter::writeNumber(double value, int decimals) {
    if (!std::isfinite(value)) {
        out_ += "null";
        return;
    }
    const double scale = std::pow(10.0, decimals);
    // With one decimal, 1.25 scales to 12.5, rounds to 13 and is written as 1.3.
    const double scaled = value * scale;
    // A value too large to scale is a whole number already: it is written as it is, never as "inf".
    double rounded = std::isfinite(scaled) ? std::round(scaled) / scale : value;
    // -0.0 compares equal to 0.0, so the assignment drops the sign: -0.004 at two decimals gives
    // 0.00.
    if (rounded == 0.0) rounded = 0.0;  // also -0
    // The largest double has 309 digits before the point, so with sign and point up to 89 decimals
    // always fit; when the text does not fit, null is written.
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, decimals);
    if (ec != std::errc()) {
        out_ += "null";
        return;
    }
    out_.append(buffer, end);
}

void PayloadWriter::unsignedMember(std::string_view name, std::uint64_t value) {
    writeKey(name);
    out_ += std::to_string(value);
}

void PayloadWriter::nullMember(std::string_view name) {
    writeKey(name);
    out_ += "null";
}

void PayloadWriter::textMember(std::string_view name, std::string_view text) {
    writeKey(name);
    if (text.empty()) out_ += "null";
    else writeString(text);
}

void PayloadWriter::numberMember(std::string_view name, double value, int decimals) {
    writeKey(name);
    writeNumber(value, decimals);
}

// The elements stay on one line and bypass nextItem, so the enclosing container's flag is
// untouched.
void PayloadWriter::numberArray(const std::vector<double>& values, int decimals) {
    out_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out_ += ',';
        writeNumber(values[i], decimals);
    }
    out_ += ']';
}

}  // namespace sonnarius::app
