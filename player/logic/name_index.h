#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/fnv1a.h"

namespace sonnarius::logic {

// Map from a property path (an opaque, case-sensitive byte string) to its index, hashed with
// FNV-1a 64 so look-ups never scan; look-ups by string_view do not allocate.
class NameIndex {
public:
    // False (and nothing stored) when the path is already present.
    bool insert(std::string_view path, std::uint32_t index);
    std::optional<std::uint32_t> find(std::string_view path) const;
    bool contains(std::string_view path) const { return find(path).has_value(); }
    std::size_t size() const { return map_.size(); }
    void clear() { map_.clear(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return static_cast<std::size_t>(fnv1a64(s)); }
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    };
    std::unordered_map<std::string, std::uint32_t, Hash, Equal> map_;
};

}  // namespace sonnarius::logic
