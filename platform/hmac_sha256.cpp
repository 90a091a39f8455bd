/*
 * Computes HMAC-SHA256 through OpenSSL's EVP_MAC interface, in pieces or in one call, with helpers
 * to compare and wipe bytes. The order is begin, any number of updates, then finish; a live
 * context marks a computation under way, so update and finish return false without one.
 */
#include "platform/hmac_sha256.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace sonnarius {

struct HmacSha256::State {
    struct MacDeleter {
        void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
    };
    struct MacCtxDeleter {
        void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MAC, MacDeleter> mac;
    std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter> ctx;
};

HmacSha256::HmacSha256() : state_(std::make_unique<State>()) {}
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
HmacSha256::~HmacSha256() = default;

bool HmacSha256::begin(const std::uint8_t* key, std::size_t keyLength) {
    // Dropped first, so a begin that fails cannot leave an earlier computation open to update; the
    // fetched algorithm is kept for later calls.
    state_->ctx.reset();
    if (!state_->mac) state_->mac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!state_->mac) return false;
    state_->ctx.reset(EVP_MAC_CTX_new(state_->mac.get()));
    if (!state_->ctx) return false;
    char digest[] = "SHA256";
    // Length 0 makes OpenSSL measure the string itself.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    // An empty key still needs a valid pointer.
    static const std::uint8_t none = 0;
    if (EVP_MAC_init(state_->ctx.get(), keyLength > 0 ? key : &none, keyLength, params) != 1) {
        state_->ctx.reset();
        return false;
    }
    return true;
}

bool HmacSha256::update(const std::uint8_t* data, std::size_t length) {
    if (!state_->ctx) return false;
    // An empty piece succeeds before `data` is looked at, so it may be null.
    if (length == 0) return true;
    return EVP_MAC_update(state_->ctx.get(), data, length) == 1;
}

bool HmacSha256::finish(std::uint8_t out[32]) {
    if (!state_->ctx) return false;
    std::size_t written = 0;
    const bool ok = EVP_MAC_final(state_->ctx.get(), out, &written, 32) == 1 && written == 32;
    // Dropped on failure too: another code needs a new begin.
    state_->ctx.reset();
    return ok;
}

bool hmacSha256(const std::uint8_t* key, std::size_t keyLength, const std::uint8_t* data, std::size_t length,
                std::uint8_t out[32]) {
    HmacSha256 mac;
    return mac.begin(key, keyLength) && mac.update(data, length) && mac.finish(out);
}

bool constantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
    return CRYPTO_memcmp(a, b, length) == 0;
}

void wipeBytes(void* data, std::size_t length) {
    if (data != nullptr && length > 0) OPENSSL_cleanse(data, length);
}

}  // namespace sonnarius
