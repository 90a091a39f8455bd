#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The benchmark's results table: one flat CSV row per stage with every figure of the stage as a
// column and the settings repeated on each row, so rows of different machines and builds can be
// mixed in one spreadsheet. Numbers are written locale-free. Any thread; no shared state.
namespace sonnarius::measure {

// Every benchmark file is named by this prefix, the mode text ("full" or "normal") and its suffix.
inline constexpr std::string_view kBenchmarkFilePrefix = "SonnariusBenchmark_v155_";
std::string benchmarkFileName(std::string_view modeText, std::string_view suffix);

// The table's column names in order.
const std::vector<std::string>& benchmarkColumns();
// The header line: the names joined by "," and ended by "\n".
std::string benchmarkHeader();

// One stage's row. Every column starts at 0 in its own kind: floating-point columns (times in
// ms and us, sizes in MiB, percentages, averages, ratios) as "0.000", counts and switches as "0",
// texts as their neutral word. Setting a name that is not a column throws std::logic_error.
class BenchmarkRow {
public:
    BenchmarkRow();
    // A floating-point figure, written in fixed notation with 3 decimals.
    void setNumber(std::string_view column, double value);
    // A count, switch (0 or 1) or integer setting, written as plain decimal.
    void setCount(std::string_view column, std::uint64_t value);
    void setText(std::string_view column, std::string_view text);
    // The row's values in header order, joined by "," and ended by "\n".
    std::string line() const;

private:
    std::size_t indexOf(std::string_view column) const;
    std::vector<std::string> cells_;
};

// Fixed notation with `decimals` decimals, and the six-significant-digit general form the
// companion tables use, both with '.' whatever the process's locale.
std::string fixedText(double value, int decimals);
std::string generalText(double value);

}  // namespace sonnarius::measure
