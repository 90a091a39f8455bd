// The launcher's own JSON reader (the organ and logic documents of its data pack, the answers of a
// results server): any bytes parse to a value or fail with its one runtime_error; a value read
// holds only UTF-8 strings, and its compact text reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "launcher/pack/launcher_json.h"
#include "platform/text.h"

namespace {

using sonnarius::JsonValue;

// Every string and key is valid UTF-8: the reader lets nothing else through.
bool allUtf8(const JsonValue& v) {
    const auto valid = [](const std::string& s) { return s.empty() || !sonnarius::utf8ToWideStrict(s).empty(); };
    if (v.isString() && !valid(v.text)) return false;
    for (const JsonValue& e : v.elements)
        if (!allUtf8(e)) return false;
    for (const auto& [key, member] : v.members)
        if (!valid(key) || !allUtf8(member)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    JsonValue value;
    try {
        value = sonnarius::pack::parseJsonText(text);
    } catch (const std::runtime_error& e) {
        sonnarius::fuzz::trace(e.what());
        return 0;
    }
    if (!allUtf8(value)) __builtin_trap();
    std::string once;
    sonnarius::pack::writeJsonValue(once, value);
    std::string twice;
    sonnarius::pack::writeJsonValue(twice, sonnarius::pack::parseJsonText(once));
    if (once != twice) __builtin_trap();
    return 0;
}
