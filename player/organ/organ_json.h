#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"

namespace sonnarius::organ {

// A value of the organ project document. Same members as JsonValue, but a type of its own:
// only OrganJsonReader builds it, and its accessors are lenient (the loader's defaults).
struct OrganJsonValue {
    JsonKind kind = JsonKind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<OrganJsonValue> elements;
    std::map<std::string, OrganJsonValue> members;

    OrganJsonValue() = default;
    OrganJsonValue(const OrganJsonValue&) = default;
    OrganJsonValue& operator=(const OrganJsonValue&) = default;
    OrganJsonValue(OrganJsonValue&&) noexcept = default;
    OrganJsonValue& operator=(OrganJsonValue&&) noexcept = default;

    // The member, or a shared null value when this is no object or has no such member.
    const OrganJsonValue& member(const std::string& key) const;
    // The elements of an array, or a shared empty list for any other kind.
    const std::vector<OrganJsonValue>& items() const;
    // The member as a finite integral number in the int32 range, else throws
    // "Organ JSON: missing/invalid integer '<key>'".
    int requireInt(const std::string& key) const;
    // The member's text when it is a non-empty string, else throws "Organ JSON: missing/invalid '<key>'".
    std::string requireString(const std::string& key) const;
    // This value's text when it is a string (empty included), else the default.
    std::string stringOr(const std::string& defaultValue) const;
    // This value as int under requireInt's conditions, else the default.
    int intOr(int defaultValue) const;
};

// The byte-level reader of the organ project. Whitespace is space, LF, CR and tab only.
// Failures throw "Organ JSON byte <n>: <message>".
class OrganJsonReader {
public:
    explicit OrganJsonReader(std::string_view bytes) : bytes_(bytes) {}

    OrganJsonValue parseDocument();
    char next();
    std::size_t offset() const { return pos_; }

private:
    [[noreturn]] void fail(std::string_view message) const;
    void skipWhitespace();
    void parseValue(OrganJsonValue& out, int depth);
    void parseString(std::string& out);
    void parseNumber(OrganJsonValue& out);
    void parseLiteral(OrganJsonValue& out);
    void parseArray(OrganJsonValue& out, int depth);
    void parseObject(OrganJsonValue& out, int depth);
    unsigned parseHex4();

    std::string_view bytes_;
    std::size_t pos_ = 0;
};

}  // namespace sonnarius::organ
