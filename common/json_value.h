#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sonnarius {

enum class JsonKind : std::int32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

// One JSON value. Every member exists in every value; those the kind does not use stay empty.
// Copies are deep. Object members are kept in byte-wise key order, not document order.
struct JsonValue {
    JsonKind kind = JsonKind::Null;
    bool boolean = false;
    double number = 0.0;  // always finite in a parsed tree
    std::string text;     // UTF-8 as decoded; may hold NUL bytes
    std::vector<JsonValue> elements;
    std::map<std::string, JsonValue> members;

    JsonValue() = default;
    JsonValue(const JsonValue&) = default;
    JsonValue& operator=(const JsonValue&) = default;
    // noexcept so that growing an element vector moves instead of deep-copying.
    JsonValue(JsonValue&&) noexcept = default;
    JsonValue& operator=(JsonValue&&) noexcept = default;

    bool isNull() const { return kind == JsonKind::Null; }
    bool isBool() const { return kind == JsonKind::Bool; }
    bool isNumber() const { return kind == JsonKind::Number; }
    bool isString() const { return kind == JsonKind::String; }
    bool isArray() const { return kind == JsonKind::Array; }
    bool isObject() const { return kind == JsonKind::Object; }

    // The member or null; throws "Expected JSON object" when this is not an object.
    const JsonValue* find(const std::string& key) const;
    // The member; throws "Missing JSON field: " + key, or "Expected JSON object".
    const JsonValue& at(const std::string& key) const;
    bool asBool() const;           // "Expected boolean"
    double asNumber() const;       // "Expected number"
    std::string asString() const;  // "Expected string"
    // The member's finite number, else the default; throws only for a non-object.
    double numberOr(const char* key, double defaultValue) const;

    static JsonValue makeBool(bool value);
    static JsonValue makeNumber(double value);
    static JsonValue makeString(std::string value);
    static JsonValue makeArray(std::vector<JsonValue> elements = {});
    static JsonValue makeObject(std::map<std::string, JsonValue> members = {});
};

// As JsonValue::numberOr; the default when `value` is null.
double jsonNumberOr(const JsonValue* value, const char* key, double defaultValue);
// The text when `value` exists and is a string, else empty. Never throws.
std::string jsonStringOrEmpty(const JsonValue* value);
// The member's number clamped to 0..maximum, then rounded half away from zero (`round`) or
// truncated toward zero; the default when the member is missing or not a finite number.
int jsonIntClamped(const JsonValue& object, const char* key, int defaultValue, int maximum, bool round);
// The member's number clamped to 0..100 divided by 100; 1.0 when missing or not a number.
float jsonPercentFraction(const JsonValue& object, const char* key);

}  // namespace sonnarius
