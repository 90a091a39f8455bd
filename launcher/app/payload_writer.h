#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How the launcher's JSON payload is written (json_payload.h): its members one a line. Pure: any
// thread.
namespace sonnarius::app {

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
    // Escaped as JSON wants it; bytes that are not UTF-8 are written as U+FFFD.
    void writeString(std::string_view text);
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
