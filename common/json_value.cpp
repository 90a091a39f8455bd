/*
 * Implements lookup, checked access and construction for JsonValue, plus free helpers that read
 * settings leniently. Strict reads go through find, at and the as-methods, which throw on a wrong
 * kind or a missing field. Lenient number reads share finiteNumberMember, so a missing,
 * non-numeric or non-finite member yields a fallback, while a non-object still throws.
 */
#include "common/json_value.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>

namespace sonnarius {

// Stops the build if a later change to JsonValue loses the non-throwing move that the header
// relies on.
static_assert(std::is_nothrow_move_constructible_v<JsonValue>);

namespace {
[[noreturn]] void notAnObject() { throw std::runtime_error("Expected JSON object"); }

// The member's number when it is present and finite.
const JsonValue* finiteNumberMember(const JsonValue& object, const char* key) {
    if (!object.isObject()) notAnObject();
    auto it = object.members.find(key);
    // Non-finite numbers are refused here so that the callers can clamp and cast without handling
    // NaN.
    if (it == object.members.end() || !it->second.isNumber() || !std::isfinite(it->second.number)) return nullptr;
    return &it->second;
}
}  // namespace

const JsonValue* JsonValue::find(const std::string& key) const {
    if (!isObject()) notAnObject();
    auto it = members.find(key);
    // The pointer refers into this object's own map, so it must not outlive the object or the
    // member.
    return it == members.end() ? nullptr : &it->second;
}

const JsonValue& JsonValue::at(const std::string& key) const {
    const JsonValue* member = find(key);
    if (member == nullptr) throw std::runtime_error("Missing JSON field: " + key);
    return *member;
}

bool JsonValue::asBool() const {
    if (!isBool()) throw std::runtime_error("Expected boolean");
    return boolean;
}

double JsonValue::asNumber() const {
    if (!isNumber()) throw std::runtime_error("Expected number");
    return number;
}

std::string JsonValue::asString() const {
    if (!isString()) throw std::runtime_error("Expected string");
    return text;
}

double JsonValue::numberOr(const char* key, double defaultValue) const {
    const JsonValue* member = finiteNumberMember(*this, key);
    return member != nullptr ? member->number : defaultValue;
}

// Each factory starts from a default value and sets only the kind and its own field, so the unused
// fields stay empty.
JsonValue JsonValue::makeBool(bool value) {
    JsonValue v;
    v.kind = JsonKind::Bool;
    v.boolean = value;
    return v;
}

JsonValue JsonValue::makeNumber(double value) {
    JsonValue v;
    v.kind = JsonKind::Number;
    v.number = value;
    return v;
}

JsonValue JsonValue::makeString(std::string value) {
    JsonValue v;
    v.kind = JsonKind::String;
    v.text = std::move(value);
    return v;
}

JsonValue JsonValue::makeArray(std::vector<JsonValue> elements) {
    JsonValue v;
    v.kind = JsonKind::Array;
    v.elements = std::move(elements);
    return v;
}

JsonValue JsonValue::makeObject(std::map<std::string, JsonValue> members) {
    JsonValue v;
    v.kind = JsonKind::Object;
    v.members = std::move(members);
    return v;
}

double jsonNumberOr(const JsonValue* value, const char* key, double defaultValue) {
    return value == nullptr ? defaultValue : value->numberOr(key, defaultValue);
}

std::string jsonStringOrEmpty(const JsonValue* value) {
    return value != nullptr && value->isString() ? value->text : std::string();
}

int jsonIntClamped(const JsonValue& object, const char* key, int defaultValue, int maximum, bool round) {
    const JsonValue* member = finiteNumberMember(object, key);
    if (member == nullptr) return defaultValue;
    // std::clamp needs its lower bound not above the upper, so a negative maximum counts as 0.
    // Clamping comes before the cast because converting an out-of-range double to int is
    // undefined. With maximum 127, 200.7 gives 127, and 99.5 gives 100 rounded or 99 truncated.
    // The default returned above is not clamped.
    double clamped = std::clamp(member->number, 0.0, static_cast<double>(std::max(maximum, 0)));
    return static_cast<int>(round ? std::round(clamped) : std::trunc(clamped));
}

float jsonPercentFraction(const JsonValue& object, const char* key) {
    const JsonValue* member = finiteNumberMember(object, key);
    if (member == nullptr) return 1.0f;
    // 50 gives 0.5, 250 gives 1.0 and -5 gives 0.0.
    return static_cast<float>(std::clamp(member->number, 0.0, 100.0) / 100.0);
}

}  // namespace sonnarius
