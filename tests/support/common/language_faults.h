#pragma once
#include <string>
#include <string_view>
#include <vector>

// What a reader of one language would find foreign in a window's text: in a German text, English
// words, German words spelt without their umlauts or ß ("geaendert", "Schliessen"), numbers with
// a decimal point ("34.6 s") and ASCII quotation marks in place of „…“; in an English text, German
// words and numbers with a decimal comma ("10,8 GiB"); in both, the windows' typography
// (typographyFaults below), and in German a message after "FEHLER: " begun in small letters
// ("FEHLER: der …") and the pitch "a1" where the tuning window writes "a¹". Each fault names the
// word or number. Names (a device, a path, a stop) are the caller's to leave out.
namespace sonnarius::fixtures {

std::vector<std::string> germanTextFaults(std::string_view text);
std::vector<std::string> englishTextFaults(std::string_view text);

// The windows' typography, which both languages share and both text checks above judge: a number
// apart from its unit, "%" too ("0,5 %", not "0,5%"); a quantity from a thousand on grouped as its
// language groups it ("48.000 Hz", "1,024 frames", not "48000 Hz"); an en dash between the ends of a
// range ("0–200 %", not "0-200 %") and between a title's parts ("… – Orgelspieltisch", not " - ");
// one blank between words; a reason inside the sentence it gives the reason for ("… werden (…).",
// not "… werden. (…)"); "…" where a text goes on or was cut. What stands between quotation marks (a
// command, a text found in a file) is the writer's own and is not judged.
std::vector<std::string> typographyFaults(std::string_view text);

// A German line said whole (a line of the terminal, a status line, a box's text): germanTextFaults,
// and its first word, a word of the language, begins with a capital letter ("Der Bericht …", not
// "der Bericht …"); a name that opens it (a path, an option, a value) is its own.
std::vector<std::string> germanLineFaults(std::string_view line);

// The placeholders of a table's pattern that stand before a unit of quantity ("{0} s", "{1} GiB",
// "{2} voices") but are written "{d}", kept as they are, where a quantity's "[d]" is said in the
// reader's convention (common/text_pattern.h): each named with the unit.
std::vector<std::string> unmarkedQuantities(std::string_view pattern);

// `text` with every path (a run of characters without blanks that holds a '/') as "…": a path is a
// name in any language.
std::string withoutPaths(std::string_view text);

}  // namespace sonnarius::fixtures
