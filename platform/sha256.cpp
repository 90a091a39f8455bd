/*
 * Hashes a run of bytes with OpenSSL's EVP interface into a 32-byte buffer of the caller's. Both
 * public functions go through digest(), which tells a failed setup from failed hashing; one folds
 * the two into false, the other throws a different message for each.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace sonnarius {

namespace {
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

enum class HashResult { ok, initFailed, hashFailed };

// A fresh context per call: no provider object is cached between calls.
HashResult digest(const std::uint8_t* data, std::size_t length, std::uint8_t out[32]) {
    // Owned by the unique_ptr, so the early returns free it too.
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return HashResult::initFailed;
    unsigned int outLen = 0;
    if (EVP_DigestUpdate(ctx.get(), data, length) != 1 || EVP_DigestFinal_ex(ctx.get(), out, &outLen) != 1 ||
        outLen != 32)
        return HashResult::hashFailed;
    return HashResult::ok;
}
}  // namespace

bool sha256(const std::uint8_t* data, std::int32_t length, std::uint8_t out[32]) {
    // Checked before the cast, which would turn -1 into a huge size. Null with length 0 is
    // accepted as the empty input.
    if (length < 0 || (data == nullptr && length > 0)) return false;
    return digest(data, static_cast<std::size_t>(length), out) == HashResult::ok;
}

void sha256OrThrow(const std::vector<std::uint8_t>& data, std::uint8_t out[32]) {
    switch (digest(data.data(), data.size(), out)) {
        case HashResult::ok: return;
        case HashResult::initFailed: throw std::runtime_error("SHA-256 initialization failed");
        case HashResult::hashFailed: throw std::runtime_error("SHA-256 failed");
    }
}

}  // namespace sonnarius
