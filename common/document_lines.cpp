/*
 * Walks a text line by line through views into it, copying nothing, so the text must outlive the
 * walker.
 */
#include "common/document_lines.h"

namespace sonnarius {

DocumentLines::DocumentLines(std::string_view text, std::string source) : text_(text), source_(std::move(source)) {}

bool DocumentLines::next() {
    if (next_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', next_);
    if (end == std::string_view::npos) end = text_.size();
    line_ = text_.substr(next_, end - next_);
    if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
    // Without a final LF this is size + 1, which the entry check still takes as the end; "a\n"
    // gives one line.
    next_ = end + 1;
    ++number_;
    return true;
}

std::string DocumentLines::refusal(std::string_view what) const { return lineRefusal(source_, number_, what); }

std::string lineRefusal(std::string_view source, std::uint32_t line, std::string_view what) {
    return std::string(source) + ":" + std::to_string(line) + ": " + std::string(what);
}

}  // namespace sonnarius
