#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sonnarius {

// HMAC-SHA256 in one call. False when the provider fails (output undefined then).
bool hmacSha256(const std::uint8_t* key, std::size_t keyLength, const std::uint8_t* data, std::size_t length,
                std::uint8_t out[32]);

// HMAC-SHA256 over data given in pieces (large files are authenticated in reads of a few MiB).
class HmacSha256 {
public:
    HmacSha256();
    ~HmacSha256();
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;

    bool begin(const std::uint8_t* key, std::size_t keyLength);
    bool update(const std::uint8_t* data, std::size_t length);
    bool finish(std::uint8_t out[32]);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Compares two byte ranges in time that does not depend on where they differ (for digests and
// authentication codes).
bool constantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t length);

// Overwrites secret bytes in a way the compiler keeps.
void wipeBytes(void* data, std::size_t length);

}  // namespace sonnarius
