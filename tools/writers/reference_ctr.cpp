#include "tools/writers/reference_ctr.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace sonnarius::writers {

void referenceCtrXor(const std::uint8_t key[32], const std::uint8_t nonce[12], std::uint64_t offset,
                     const std::uint8_t* source, std::uint8_t* destination, std::size_t length) {
    if (length == 0) return;
    const auto counter = static_cast<std::uint32_t>(offset / 16 + 2);
    std::uint8_t iv[16];
    for (int i = 0; i < 12; ++i) iv[i] = nonce[i];
    iv[12] = static_cast<std::uint8_t>(counter >> 24);
    iv[13] = static_cast<std::uint8_t>(counter >> 16);
    iv[14] = static_cast<std::uint8_t>(counter >> 8);
    iv[15] = static_cast<std::uint8_t>(counter);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr || EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key, iv) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        throw std::runtime_error("reference CTR setup failed");
    }
    // Skip to the byte inside the first counter block.
    std::uint8_t skip[16] = {};
    int n = 0;
    const int lead = static_cast<int>(offset % 16);
    bool ok = lead == 0 || EVP_EncryptUpdate(ctx, skip, &n, skip, lead) == 1;
    // Only the last 4 bytes of the counter block step; OpenSSL steps all 16, which agrees below 2^32 blocks.
    ok = ok && EVP_EncryptUpdate(ctx, destination, &n, source, static_cast<int>(length)) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("reference CTR failed");
}

}  // namespace sonnarius::writers
