/*
 * Turns a JSON value into one canonical text, gathered in a string or fed straight into a hash
 * state. Both public functions run the same recursive walk and differ only in the sink, so the two
 * cannot drift apart.
 */
#include "common/json_hash.h"

#include <charconv>
#include <string_view>

#include "common/fnv1a.h"

namespace sonnarius {

namespace {
// Walks the canonical text piece by piece into `sink`, so hashing needs no text buffer.
template <typename Sink>
void writeCanonical(const JsonValue& value, Sink& sink) {
    switch (value.kind) {
        case JsonKind::Null: sink("null"); return;
        case JsonKind::Bool: sink(value.boolean ? "true" : "false"); return;
        case JsonKind::Number: {
            // to_chars with a precision formats exactly like printf("%.17g") in the "C" locale.
            char buf[64];
            // 17 significant digits keep any two different finite doubles apart: 0.1 becomes
            // 0.10000000000000001. The longest such text has 24 characters, well within the
            // buffer.
            auto result = std::to_chars(buf, buf + sizeof buf, value.number, std::chars_format::general, 17);
            sink(std::string_view(buf, static_cast<std::size_t>(result.ptr - buf)));
            return;
        }
        case JsonKind::String:
            // The prefix keeps the string "true" (s:true) apart from the literal true.
            sink("s:");
            sink(value.text);
            return;
        case JsonKind::Array:
            sink("[");
            for (const JsonValue& element : value.elements) {
                writeCanonical(element, sink);
                // The comma follows the last element too: [1,2] gives "[1,2,]".
                sink(",");
            }
            sink("]");
            return;
        case JsonKind::Object:
            sink("{");
            for (const auto& [key, member] : value.members) {
                sink(key);
                sink(":");
                writeCanonical(member, sink);
                sink(",");
            }
            sink("}");
            return;
    }
}
}  // namespace

std::string canonicalJsonText(const JsonValue& value) {
    std::string out;
    auto sink = [&out](std::string_view piece) { out += piece; };
    writeCanonical(value, sink);
    return out;
}

void hashJsonValue(const JsonValue& value, std::uint64_t& state) {
    // FNV-1a steps byte by byte, so where the pieces are cut does not change the hash.
    auto sink = [&state](std::string_view piece) { fnv1aUpdate(state, piece); };
    writeCanonical(value, sink);
}

}  // namespace sonnarius
