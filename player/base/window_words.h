#pragma once
#include <string>
#include <string_view>

// The windows speak German. The lower layers compose their messages for the terminal, the start
// log and the launcher, mostly in English; every such text passes through here on its way into a
// window (a box of the start, the status line, the title, an aid's status line, the series
// banner), so that the window shows it in German. Any thread.
namespace sonnarius::base {

// What a window shows for a message the table does not know in either language, in its place
// within the text around it, followed by the message itself in German quotation marks, so that
// what failed and where is never lost (the start log keeps it too).
inline constexpr std::string_view kWithoutGermanWords = "Meldung ohne deutsche Fassung";

// The German words of `text`: the table's German for it, each message inside said in turn (a
// message the table does not know in its place as kWithoutGermanWords, where no reading knows
// them all); a text without letters as it is; else kWithoutGermanWords with the text quoted.
std::string windowWords(std::string_view text);

// windowWords(text) as a box says it, a sentence of its own: one that opens with an article or a
// pronoun begins with a capital letter.
std::string windowSentence(std::string_view text);

// Whether windowWords says `text` and every message inside it in German words of the table (or it
// has no letters).
bool hasWindowWords(std::string_view text);

}  // namespace sonnarius::base
