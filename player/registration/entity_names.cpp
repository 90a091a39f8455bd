/*
 * Converts loosely typed JSON values and free-form ids to numbers, strings and entity names,
 * giving a default instead of an error for a missing value. Lookups can be nested, since
 * memberOrNull accepts the null it may return.
 */
#include "player/registration/entity_names.h"

#include <cmath>
#include <limits>

namespace sonnarius::registration {

std::int32_t truncateToInt32(double value) noexcept {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    constexpr double kLow = static_cast<double>(std::numeric_limits<std::int32_t>::min());
    // A double holds both limits exactly; 3e9 becomes 2147483647.
    constexpr double kHigh = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    if (value <= kLow) return std::numeric_limits<std::int32_t>::min();
    if (value >= kHigh) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::string jsonScalarToString(const JsonValue* value, std::string_view fallback) {
    if (value == nullptr) return std::string(fallback);
    if (value->isString()) return value->text;
    if (value->isNumber()) return std::to_string(truncateToInt32(value->number));
    return std::string(fallback);
}

std::string sanitizeEntityId(std::string_view id) {
    std::string out(id);
    // The length stays the same, so a two-byte UTF-8 letter becomes "__".
    for (char& c : out) {
        const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!keep) c = '_';
    }
    return out;
}

const JsonValue* memberOrNull(const JsonValue* value, const std::string& key) noexcept {
    if (value == nullptr || !value->isObject()) return nullptr;
    const auto it = value->members.find(key);
    return it == value->members.end() ? nullptr : &it->second;
}

}  // namespace sonnarius::registration
