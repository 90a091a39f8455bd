#pragma once
#include <string>
#include <string_view>
#include <vector>

// What a reader of one language would find foreign in a window's text: in a German text, English
// words and German words spelt without their umlauts or ß ("geaendert", "Schliessen"); in an
// English text, German words. Each fault names the word. Names (a device, a path, a stop) are the
// caller's to leave out.
namespace sonnarius::fixtures {

std::vector<std::string> germanTextFaults(std::string_view text);
std::vector<std::string> englishTextFaults(std::string_view text);

// `text` with every path (a run of characters without blanks that holds a '/') as "…": a path is a
// name in any language.
std::string withoutPaths(std::string_view text);

}  // namespace sonnarius::fixtures
