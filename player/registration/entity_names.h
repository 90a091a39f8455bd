#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_value.h"

// How the registration aids read ids and numbers out of the organ project: one rule for the
// setter, the crescendo and the historical combinations. Any thread.
namespace sonnarius::registration {

// A document number truncated toward zero to 32 bits; values beyond the range saturate (a plain
// conversion of an out-of-range double is undefined).
std::int32_t truncateToInt32(double value) noexcept;

// A string as it is, a number truncated to 32 bits and written in decimal, anything else (or no
// value) the fallback.
std::string jsonScalarToString(const JsonValue* value, std::string_view fallback = {});

// Every byte that is not an ASCII letter or digit ('_', '-' and every byte from 0x80 up too)
// becomes '_': "Prinzipal 8'" gives "Prinzipal_8_".
std::string sanitizeEntityId(std::string_view id);

// The member, or null when the key is missing or `value` is no object (or null). Never throws.
const JsonValue* memberOrNull(const JsonValue* value, const std::string& key) noexcept;

}  // namespace sonnarius::registration
