#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Texts with placeholders, filled and read back: the one grammar of every table of texts that the
// programs fill with names and numbers, and read again to say a message in another language. Pure
// functions: any thread.
namespace sonnarius {

// A placeholder is three characters: "{d}" stands for argument d as it is (a name, a code, a
// path); "[d]" for argument d that is a quantity, a number or a measure with its numbers ("10.2 s"),
// written in the other language's convention when a table says the text in that language
// (common/shown_number.h); "<d>" for argument d that is itself a message, said again in the other
// language when a table is read back. d is one decimal digit, so a pattern has at most
// kPlaceholderArguments.
inline constexpr std::size_t kPlaceholderLength = 3;
inline constexpr std::size_t kPlaceholderArguments = 10;

// The argument a placeholder of either kind at `at` stands for, or -1 when none starts there.
int placeholderAt(std::string_view pattern, std::size_t at);
// Whether the placeholder at `at` is one of a message ("<d>").
bool messagePlaceholderAt(std::string_view pattern, std::size_t at);
// Whether the placeholder at `at` is one of a quantity ("[d]").
bool numberPlaceholderAt(std::string_view pattern, std::size_t at);

// Replaces each placeholder by its argument, or by nothing when there is no such argument; every
// other character is copied, and inserted arguments are not scanned again.
std::string formatText(std::string_view pattern, const std::vector<std::string>& args);

// Whether `text` is `pattern` with each placeholder standing for a non-empty text; those texts go
// to `args` by their index. Two placeholders never stand side by side in a pattern that is read.
// Where the texts could be cut in more than one way, the shortest first: with `accept`, the first
// cut it accepts.
using PatternArguments = std::array<std::string_view, kPlaceholderArguments>;
using AcceptArguments = std::function<bool(const PatternArguments&)>;
bool matchPattern(std::string_view pattern, std::string_view text, PatternArguments& args,
                  const AcceptArguments& accept = {});

// A pattern cut into its literals and placeholders once, for a table that is read often. The
// pattern's text must outlive it.
class TextPattern {
public:
    // One piece: a literal text, or the placeholder of argument `index`.
    struct Piece {
        std::string_view literal;
        int index = -1;
    };

    explicit TextPattern(std::string_view pattern);
    // As matchPattern.
    bool match(std::string_view text, PatternArguments& args, const AcceptArguments& accept = {}) const;
    // Whether argument `index` stands for a message ("<d>") in the pattern.
    bool message(std::size_t index) const { return index < kPlaceholderArguments && messages_[index]; }
    // Whether argument `index` stands for a quantity ("[d]") in the pattern.
    bool number(std::size_t index) const { return index < kPlaceholderArguments && numbers_[index]; }
    // The quotation marks argument `index` stands between in the pattern: "\"{0}\"" or "„{0}“" (a
    // text found in a document, as common/shown_name.h shows it), or none.
    enum class Quotes { none, plain, german };
    Quotes quotes(std::size_t index) const { return index < kPlaceholderArguments ? quotes_[index] : Quotes::none; }

private:
    std::vector<Piece> pieces_;
    std::array<bool, kPlaceholderArguments> messages_{};
    std::array<bool, kPlaceholderArguments> numbers_{};
    std::array<Quotes, kPlaceholderArguments> quotes_{};
};

// Argument `index` of a text read by `from`, for its place in `to`: a found text that moves from
// double quotes to German ones, or back, written for the marks it stands between there
// (foundTextForGermanQuotes, foundTextForPlainQuotes); any other as it is. Every table that says a
// text in another language fills its arguments through here.
std::string requotedArgument(std::string_view argument, const TextPattern& from, const TextPattern& to,
                             std::size_t index);

}  // namespace sonnarius
