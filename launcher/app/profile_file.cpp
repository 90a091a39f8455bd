/*
 * Reads and edits INI-style text while leaving untouched lines as they were. parse makes one Line
 * per text line, holding its raw text, its line end and the lowercased section and key. The
 * lookups and edits match on section and key, and text() writes only the raw text back. An edit
 * must therefore change raw and value together, as set does.
 */
#include "launcher/app/profile_file.h"

#include <algorithm>
#include <cctype>

namespace sonnarius::app {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

std::string unquote(std::string_view value) {
    // The size check keeps a lone quote from counting as both ends. One pair is removed and
    // nothing is unescaped, so inner quotes stay in the value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

}  // namespace

// Malformed lines are reported only when `problems` is given, but they are kept either way,
// without a key, so text() still writes them.
ProfileDocument ProfileDocument::parse(std::string_view text, std::vector<std::string>* problems) {
    ProfileDocument doc;
    std::string section;
    std::size_t number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto end = text.find('\n', pos);
        const std::string_view raw = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        ++number;
        Line line;
        line.raw = std::string(raw);
        if (!line.raw.empty() && line.raw.back() == '\r') {
            line.raw.pop_back();
            line.crlf = true;
        }
        // The first line decides the line end of the lines that set adds; existing lines keep
        // their own.
        if (number == 1) doc.crlfFile_ = line.crlf;
        const std::string_view body = trim(line.raw);
        if (!body.empty() && body.front() == '[') {
            const auto close = body.find(']');
            if (close == std::string_view::npos) {
                if (problems) problems->push_back("line " + std::to_string(number) + ": a section header without ']'");
            } else {
                // Text after the ']' is ignored here but stays in raw. A header without ']' leaves
                // the section as it was, so the keys below it count to the previous one.
                section = lower(trim(body.substr(1, close - 1)));
                line.header = true;
            }
        } else if (!body.empty() && body.front() != ';' && body.front() != '#') {
            const auto eq = body.find('=');
            if (eq == std::string_view::npos || trim(body.substr(0, eq)).empty()) {
                if (problems) problems->push_back("line " + std::to_string(number) + ": not a key=value line");
            } else {
                line.key = lower(trim(body.substr(0, eq)));
                // Only the first '=' separates, so a=b=c has the value b=c. A trailing remark is
                // not cut off: k=1 ; x has the value "1 ; x".
                line.value = unquote(trim(body.substr(eq + 1)));
            }
        }
        line.section = section;
        doc.lines_.push_back(std::move(line));
    }
    return doc;
}

std::optional<std::string> ProfileDocument::get(std::string_view section, std::string_view key) const {
    const std::string s = lower(section), k = lower(key);
    // The first occurrence counts, as readers of such files take it.
    for (const Line& line : lines_)
        if (!line.header && line.section == s && line.key == k) return line.value;
    return std::nullopt;
}

// Counts from 1, with 0 for not found. The number refers to the current lines, so an erase or an
// insertion further up shifts it.
std::size_t ProfileDocument::lineOf(std::string_view section, std::string_view key) const {
    const std::string s = lower(section), k = lower(key);
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (!lines_[i].header && lines_[i].section == s && lines_[i].key == k) return i + 1;
    return 0;
}

// Removes every occurrence, since get would otherwise find the next duplicate. The section's
// header stays even when no key is left.
void ProfileDocument::erase(std::string_view section, std::string_view key) {
    const std::string s = lower(section), k = lower(key);
    std::erase_if(lines_, [&](const Line& line) { return !line.header && line.section == s && line.key == k; });
}

void ProfileDocument::set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string s = lower(section), k = lower(key);
    std::string raw(key);
    // The quotes preserve blanks at the value's ends, which parse would otherwise trim away.
    raw += "=\"";
    raw += value;
    raw += '"';
    std::optional<std::size_t> lastInSection;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        Line& line = lines_[i];
        if (line.section != s) continue;
        // The first match is the one get reads, so changing it is enough and later duplicates
        // stay.
        if (!line.header && line.key == k) {
            line.raw = raw;  // the line keeps its own end
            line.value = std::string(value);
            return;
        }
        // Blank lines are passed over so that a new key lands before the gap that precedes the
        // next section. For [a], x=1, a blank line and [b], the index is 1 and the key goes in at
        // 2. Where a section appears twice, its last part gets the key.
        if (line.header || !trim(line.raw).empty()) lastInSection = i;
    }
    Line line;
    line.raw = raw;
    line.crlf = crlfFile_;
    line.section = s;
    line.key = k;
    line.value = std::string(value);
    if (lastInSection) {
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*lastInSection + 1), std::move(line));
        return;
    }
    Line header;
    header.raw = "[";
    header.raw += section;
    header.raw += ']';
    header.section = s;
    header.header = true;
    header.crlf = crlfFile_;
    // Sets a new section off with one blank line, unless the document is empty or already ends in
    // one.
    if (!lines_.empty() && !trim(lines_.back().raw).empty()) {
        Line blank;
        blank.crlf = crlfFile_;
        lines_.push_back(std::move(blank));
    }
    lines_.push_back(std::move(header));
    lines_.push_back(std::move(line));
}

std::string ProfileDocument::text() const {
    std::string out;
    for (const Line& line : lines_) {
        out += line.raw;
        // Each line gets an end, so a document whose last line had none gains "\n" there.
        out += line.crlf ? "\r\n" : "\n";
    }
    return out;
}

}  // namespace sonnarius::app
