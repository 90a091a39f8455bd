/*
 * Gives the organ loader typed access to parsed JSON values and words the reader's failures. A
 * lookup on a wrong kind or an absent key yields a shared null or empty list, so lookups can be
 * chained through sections the document leaves out. The fault surfaces where the chain ends: a
 * require accessor throws with the key's name, an Or accessor returns its default.
 */
#include "player/organ/organ_json.h"

#include <cmath>
#include <stdexcept>
#include <type_traits>

namespace sonnarius {
template class JsonReader<organ::OrganJsonValue, organ::kOrganJsonRules>;
}  // namespace sonnarius

namespace sonnarius::organ {

// A growing std::vector moves its elements only when their move cannot throw; otherwise it would
// copy each value with its whole subtree.
static_assert(std::is_nothrow_move_constructible_v<OrganJsonValue>);

namespace {

// The range is tested before the cast, since converting a double outside int's range is undefined.
// 3.0 gives 3, while 3.5 and 2147483648 are refused and leave out untouched.
bool asInt(const OrganJsonValue& v, int& out) {
    if (v.kind != JsonKind::Number || !std::isfinite(v.number) || std::trunc(v.number) != v.number) return false;
    if (v.number < -2147483648.0 || v.number > 2147483647.0) return false;
    out = static_cast<int>(v.number);
    return true;
}

const OrganJsonValue& sharedNull() {
    // Static, because member returns it by reference and callers keep that reference.
    static const OrganJsonValue value;
    return value;
}
}  // namespace

std::string describeOrganJsonFault(std::size_t offset, std::string_view message) {
    std::string what = "Organ JSON byte " + std::to_string(offset) + ": ";
    what += message;
    return what;
}

const OrganJsonValue& OrganJsonValue::member(const std::string& key) const {
    if (kind != JsonKind::Object) return sharedNull();
    auto it = members.find(key);
    return it == members.end() ? sharedNull() : it->second;
}

const std::vector<OrganJsonValue>& OrganJsonValue::items() const {
    static const std::vector<OrganJsonValue> empty;
    return kind == JsonKind::Array ? elements : empty;
}

int OrganJsonValue::requireInt(const std::string& key) const {
    int value = 0;
    if (!asInt(member(key), value)) throw std::runtime_error("Organ JSON: missing/invalid integer '" + key + "'");
    return value;
}

std::string OrganJsonValue::requireString(const std::string& key) const {
    const OrganJsonValue& v = member(key);
    if (v.kind != JsonKind::String || v.text.empty())
        throw std::runtime_error("Organ JSON: missing/invalid '" + key + "'");
    return v.text;
}

std::string OrganJsonValue::stringOr(const std::string& defaultValue) const {
    return kind == JsonKind::String ? text : defaultValue;
}

int OrganJsonValue::intOr(int defaultValue) const {
    int value = 0;
    return asInt(*this, value) ? value : defaultValue;
}

}  // namespace sonnarius::organ
