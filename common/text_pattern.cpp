/*
 * Cuts a pattern once into literal and placeholder pieces, then matches texts against them by
 * backtracking; filling a pattern needs no cutting and runs in one pass. Both directions find
 * placeholders through placeholderAt, so they agree on the grammar. Pieces are views into the
 * pattern and matched arguments are views into the text, so each source must stay alive while its
 * views are used.
 */
#include "common/text_pattern.h"

#include "common/shown_name.h"

namespace sonnarius {

namespace {

using Piece = TextPattern::Piece;

// Whether `text` from `at` is pieces[i..] exactly; each placeholder takes a non-empty text, the
// shortest that lets the rest match first.
bool matchFrom(const std::vector<Piece>& t, std::size_t i, std::string_view text, std::size_t at,
               PatternArguments& args, const AcceptArguments& accept) {
    // `accept` is asked only once a whole cut is complete; its refusal returns false, which sends
    // the callers' loops on to a longer argument.
    if (i == t.size()) return at == text.size() && (!accept || accept(args));
    if (t[i].index < 0) {
        // `at` advances only over text already found, so it never passes the end and substr cannot
        // throw.
        if (text.substr(at, t[i].literal.size()) != t[i].literal) return false;
        return matchFrom(t, i + 1, text, at + t[i].literal.size(), args, accept);
    }
    const auto index = static_cast<std::size_t>(t[i].index);
    // A last placeholder must take all the rest, so there is one cut to try and no search.
    if (i + 1 == t.size()) {
        if (at >= text.size()) return false;
        args[index] = text.substr(at);
        return !accept || accept(args);
    }
    if (t[i + 1].index >= 0) return false;
    const std::string_view next = t[i + 1].literal;
    // Starting at `at + 1` keeps the argument non-empty. For "{0}-{1}" and "a-b-c" the first cut
    // is "a" and "b-c"; if `accept` refuses it, the next "-" gives "a-b" and "c".
    for (std::size_t found = text.find(next, at + 1); found != std::string_view::npos;
         found = text.find(next, found + 1)) {
        args[index] = text.substr(at, found - at);
        if (matchFrom(t, i + 1, text, found, args, accept)) return true;
    }
    return false;
}

}  // namespace

TextPattern::TextPattern(std::string_view pattern) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (const int index = placeholderAt(pattern, i); index >= 0) {
            if (i > start) pieces_.push_back({pattern.substr(start, i - start)});
            pieces_.push_back({{}, index});
            const auto at = static_cast<std::size_t>(index);
            messages_[at] = messagePlaceholderAt(pattern, i);
            numbers_[at] = numberPlaceholderAt(pattern, i);
            const std::string_view before = pattern.substr(0, i), after = pattern.substr(i + kPlaceholderLength);
            // Only marks directly touching the placeholder on both sides count.
            if (before.ends_with('"') && after.starts_with('"')) quotes_[at] = Quotes::plain;
            if (before.ends_with("\u201e") && after.starts_with("\u201c")) quotes_[at] = Quotes::german;
            start = i + kPlaceholderLength;
            // The loop's own increment adds the last step: in "a{0}b" i goes from 1 to 3, then to
            // 4, where `start` already is.
            i += kPlaceholderLength - 1;
        }
    }
    if (start < pattern.size()) pieces_.push_back({pattern.substr(start)});
}

std::string requotedArgument(std::string_view argument, const TextPattern& from, const TextPattern& to,
                             std::size_t index) {
    using Quotes = TextPattern::Quotes;
    if (from.quotes(index) == Quotes::plain && to.quotes(index) == Quotes::german)
        return foundTextForGermanQuotes(argument);
    if (from.quotes(index) == Quotes::german && to.quotes(index) == Quotes::plain)
        return foundTextForPlainQuotes(argument);
    return std::string(argument);
}

bool TextPattern::match(std::string_view text, PatternArguments& args, const AcceptArguments& accept) const {
    // Indexes the pattern lacks stay empty; after a failed match, others may hold pieces of a
    // rejected cut.
    args = {};
    return matchFrom(pieces_, 0, text, 0, args, accept);
}

int placeholderAt(std::string_view pattern, std::size_t at) {
    if (at + kPlaceholderLength > pattern.size()) return -1;
    const char open = pattern[at];
    const char close = pattern[at + 2];
    if (!((open == '{' && close == '}') || (open == '<' && close == '>') || (open == '[' && close == ']'))) return -1;
    const char digit = pattern[at + 1];
    return digit >= '0' && digit <= '9' ? digit - '0' : -1;
}

bool messagePlaceholderAt(std::string_view pattern, std::size_t at) {
    return placeholderAt(pattern, at) >= 0 && pattern[at] == '<';
}

bool numberPlaceholderAt(std::string_view pattern, std::size_t at) {
    return placeholderAt(pattern, at) >= 0 && pattern[at] == '[';
}

std::string formatText(std::string_view pattern, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (const int index = placeholderAt(pattern, i); index >= 0) {
            if (static_cast<std::size_t>(index) < args.size()) out += args[static_cast<std::size_t>(index)];
            i += kPlaceholderLength - 1;
            continue;
        }
        out += pattern[i];
    }
    return out;
}

bool matchPattern(std::string_view pattern, std::string_view text, PatternArguments& args,
                  const AcceptArguments& accept) {
    // The arguments view `text`, not the temporary TextPattern, so they outlast this call.
    return TextPattern(pattern).match(text, args, accept);
}

}  // namespace sonnarius
