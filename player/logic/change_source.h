#pragma once
#include <cstdint>

namespace sonnarius::logic {

// The change-source tag of the calling thread: the engines stamp it on every property a call
// changes, so the owner can tell who caused a change (a key, the setter, the designer link...).
std::uint8_t currentChangeSource() noexcept;
void setChangeSource(std::uint8_t tag) noexcept;

// Replaces the calling thread's tag for one scope and restores the previous tag on every way out.
class ScopedChangeSource {
public:
    explicit ScopedChangeSource(std::uint8_t tag) noexcept : saved_(currentChangeSource()) { setChangeSource(tag); }
    ~ScopedChangeSource() { setChangeSource(saved_); }
    ScopedChangeSource(const ScopedChangeSource&) = delete;
    ScopedChangeSource& operator=(const ScopedChangeSource&) = delete;

private:
    std::uint8_t saved_;
};

}  // namespace sonnarius::logic
