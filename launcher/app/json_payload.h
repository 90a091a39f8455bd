#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/test_record.h"

// The machine-readable result of one test, format "sonnarius-perftest/2": versions, language,
// dates, tester, the probed system, the audio set-up and the ten result rows with every figure.
// UTF-8 without a byte-order mark, two blanks of indentation, number arrays on one line, a line
// feed at the end. Written beside a saved report and sent as the body of a submission. Pure: any
// thread.
namespace sonnarius::app {

inline constexpr const char* kPayloadFormat = "sonnarius-perftest/2";

std::string buildJsonPayload(const TestRecord& record);

// The small indenting writer of the payload: one member or element per line, the closing bracket
// of a non-empty container on its own line at the container's level, an empty one as {} or [].
class PayloadWriter {
public:
    void beginObject() { open('{'); }
    void beginArray() { open('['); }
    // Before each member or element: the comma after the previous one, a new line, the indentation.
    void nextItem();
    void closeContainer(char bracket);
    void writeKey(std::string_view name);
    void writeString(std::string_view bytes);
    // Fixed notation with exactly `decimals` digits, halves rounded away from zero, no "-0", "."
    // whatever the locale; null for a value that is not finite.
    void writeNumber(double value, int decimals);
    void writeLiteral(std::string_view literal) { out_ += literal; }

    void unsignedMember(std::string_view name, std::uint64_t value);
    void nullMember(std::string_view name);
    // Null for the empty text.
    void textMember(std::string_view name, std::string_view text);
    void numberMember(std::string_view name, double value, int decimals);
    void numberArray(const std::vector<double>& values, int decimals);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void open(char bracket);
    void newlineIndent();

    std::string out_;
    std::vector<bool> firstFlags_;  // per open container: nothing written into it yet
};

}  // namespace sonnarius::app
