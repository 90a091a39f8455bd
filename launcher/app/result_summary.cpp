/*
 * Builds the results table as one string: a title, a header line, then a line per numbered test.
 * The rows come straight from the numbering, with none of the details the full report needs.
 * Header and rows share the same column widths, 10 padded right and 12 padded left, so a change to
 * one must be made in the other.
 */
#include "launcher/app/result_summary.h"

#include <algorithm>
#include <cmath>

#include "launcher/procedure/test_numbering.h"
#include "launcher/texts/text_format.h"
#include "launcher/texts/ui_texts.h"
#include "platform/text.h"

namespace sonnarius::app {
namespace {

// Padding counts characters, not bytes (the texts hold umlauts and dashes).
std::size_t characters(const std::string& text) { return utf8ToWide(text).size(); }

std::string padRight(std::string text, std::size_t width) {
    const std::size_t n = characters(text);
    if (n < width) text.append(width - n, ' ');
    return text;
}

// The dash for a missing value is three bytes but one character, so at width 12 it gets 11 blanks.
// Text wider than its column is kept whole.
std::string padLeft(const std::string& text, std::size_t width) {
    const std::size_t n = characters(text);
    return n < width ? std::string(width - n, ' ') + text : text;
}

// A done test reads differently when its value was estimated (23) rather than measured (22);
// statuses not listed share text 26.
unsigned statusTextId(const procedure::NumberedResult& row) {
    switch (row.status) {
        case procedure::kStatusMeasured: return row.measured ? 22 : 23;
        case procedure::kStatusSkipped: return 24;
        case procedure::kStatusFailed: return 25;
        default: return 26;
    }
}

}  // namespace

std::string resultSummary(const TestRecord& record) {
    const std::int32_t language = record.lang;
    const auto rows = procedure::numberResults(record.result, record.cancelled, record.doubledFrames,
                                               record.system.coresLogical, language);
    std::string out = std::string(texts::tr(language, 17)) + "\r\n";
    out += "  ";
    out += padRight(std::string(texts::tr(language, 18)), 10);
    out += padLeft(std::string(texts::tr(language, 19)), 12);
    out += "   ";
    out += texts::tr(language, 20);
    out += "\r\n";
    for (const procedure::NumberedResult& row : rows) {
        // Test 10 has no line in this table.
        if (row.test > 9) continue;
        // Negative values are raised to 0 before the cast, since converting a negative double to
        // an unsigned integer is undefined. A value that is absent, infinite or not-a-number shows
        // as a dash; 1234.4 is rounded to 1234 before grouping.
        const std::string value =
            row.value && std::isfinite(*row.value)
                ? texts::formatGrouped(static_cast<std::uint64_t>(std::nearbyint(std::max(0.0, *row.value))), language)
                : std::string("\u2013");
        std::string status(texts::tr(language, statusTextId(row)));
        if (row.status != procedure::kStatusMeasured && !row.reason.empty()) {
            status += ": ";
            status += row.reason;
        }
        out += "  ";
        out += padRight(texts::formatText(texts::tr(language, 21), {std::to_string(row.test)}), 10);
        out += padLeft(value, 12);
        out += "   ";
        out += status;
        out += "\r\n";
    }
    return out;
}

}  // namespace sonnarius::app
