#pragma once
#include <string>

#include "common/json_value.h"

// Small readers shared by the organ-section readers of the settings code.
namespace sonnarius::organ {

// A number truncated toward zero to an int, limited to the int range (NaN gives 0).
int truncateToInt(double value);
// The member's number truncated to an int, or `fallback` when it is missing or not a number.
int memberIntOr(const JsonValue& object, const char* key, int fallback);
// Throws "Expected JSON object" unless the value is an object.
void requireObject(const JsonValue& value);
// The member when it is present, requiring it to be an object; null when absent.
const JsonValue* optionalObjectMember(const JsonValue& object, const char* key);
// The member's elements when it is an array, else null.
const std::vector<JsonValue>* arrayMember(const JsonValue& object, const char* key);
// A finite number member, or null.
const JsonValue* finiteNumberMember(const JsonValue& object, const char* key);

}  // namespace sonnarius::organ
