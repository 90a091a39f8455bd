/*
 * Lenient and strict lookups over a parsed JSON tree. The pointers returned lead into the caller's
 * tree and last only as long as it does.
 */
#include "player/organ/json_reading.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace sonnarius::organ {

int truncateToInt(double value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    const double t = std::trunc(value);
    // The limits are tested before the cast, which is undefined outside the int range: 3e9 gives
    // 2147483647, -2.9 gives -2.
    if (t <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (t >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(t);
}

int memberIntOr(const JsonValue& object, const char* key, int fallback) {
    const JsonValue* v = object.find(key);
    return v != nullptr && v->isNumber() ? truncateToInt(v->number) : fallback;
}

void requireObject(const JsonValue& value) {
    if (!value.isObject()) throw std::runtime_error("Expected JSON object");
}

const JsonValue* optionalObjectMember(const JsonValue& object, const char* key) {
    const JsonValue* v = object.find(key);
    // Absent is allowed, but a member of another type throws.
    if (v != nullptr) requireObject(*v);
    return v;
}

const std::vector<JsonValue>* arrayMember(const JsonValue& object, const char* key) {
    const JsonValue* v = object.find(key);
    return v != nullptr && v->isArray() ? &v->elements : nullptr;
}

const JsonValue* finiteNumberMember(const JsonValue& object, const char* key) {
    const JsonValue* v = object.find(key);
    return v != nullptr && v->isNumber() && std::isfinite(v->number) ? v : nullptr;
}

}  // namespace sonnarius::organ
