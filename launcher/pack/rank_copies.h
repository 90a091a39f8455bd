#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// A denser test organ for a machine that plays more than the test piece gives at its fastest
// speed: every rank sounds `copies` times. The copies keep their rank's recordings (so a container
// shared by name loads them once) and are drawn with the rank's own stops; the logic wires keys,
// stops and every pipe as direct routing does (`makeHoldLogic`). Pure functions on document texts;
// any thread. Each returns the empty text with `error` set when it fails.
namespace sonnarius::pack {

// The most copies `makeRankCopies` makes: enough to take a small test organ past any machine's
// voice pool, while the document stays a few times the organ's size.
inline constexpr std::uint32_t kMostRankCopies = 16;

// The organ with copies 2 .. `copies` of each rank (ids `id + c × (largest id + 1)` for copy c,
// names "<name> (c)", without the voicing defaults a copy would share), each stop mapping them
// where it maps the rank. One copy gives the organ as it is; more than kMostRankCopies, ids beyond
// 32 bits or an organ without ranks or stops are refused.
std::string makeRankCopies(std::string_view organText, std::uint32_t copies, std::string& error);

}  // namespace sonnarius::pack
