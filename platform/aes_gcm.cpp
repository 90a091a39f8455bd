/*
 * Decrypts AES-256-GCM through OpenSSL's EVP interface, with the set-up split so that later calls
 * skip what is already done. prepare chooses the cipher and nonce length, setKey runs prepare and
 * then sets the key, and decrypt sets just the nonce. Two flags in the shared state record how far
 * the set-up has come.
 */
#include "platform/aes_gcm.h"

#include <openssl/evp.h>

#include <climits>

namespace sonnarius {

struct AesGcmDecryptor::State {
    struct CipherCtxDeleter {
        void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx;
    bool cipherSet = false;  // the context is set up for AES-256-GCM with 12-byte nonces
    bool keyed = false;
};

AesGcmDecryptor::AesGcmDecryptor() : state_(std::make_unique<State>()) {}
AesGcmDecryptor::~AesGcmDecryptor() = default;  // freeing the context wipes its key

bool AesGcmDecryptor::prepare() {
    if (state_->cipherSet) return true;
    if (!state_->ctx) state_->ctx.reset(EVP_CIPHER_CTX_new());
    if (!state_->ctx) return false;
    EVP_CIPHER_CTX* ctx = state_->ctx.get();
    if (EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1)
        return false;
    state_->cipherSet = true;
    return true;
}

bool AesGcmDecryptor::setKey(const std::uint8_t key[32]) {
    // Cleared first, so that after a failure below decrypt refuses to run instead of using an
    // earlier key.
    state_->keyed = false;
    // Only the key changes on a prepared context: the cipher set-up is what allocates.
    if (!prepare()) return false;
    if (EVP_DecryptInit_ex(state_->ctx.get(), nullptr, nullptr, key, nullptr) != 1) {
        state_->cipherSet = false;  // set the cipher up afresh next time
        return false;
    }
    state_->keyed = true;
    return true;
}

bool AesGcmDecryptor::hasKey() const { return state_->keyed; }

bool AesGcmDecryptor::decrypt(const std::uint8_t nonce[12], const std::uint8_t* aad, std::size_t aadLength,
                              const std::uint8_t* cipher, std::size_t length, const std::uint8_t tag[16],
                              std::uint8_t* plain) {
    // OpenSSL takes lengths as int, so longer input is refused before the casts below could cut
    // it.
    if (!state_->keyed || aadLength > INT_MAX || length > INT_MAX) return false;
    EVP_CIPHER_CTX* ctx = state_->ctx.get();
    // Setting only the nonce keeps the expanded key.
    if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1) return false;
    int n = 0;
    // A null output pointer marks these bytes as additional data: they count towards the tag but
    // yield no plaintext.
    if (aadLength > 0 && EVP_DecryptUpdate(ctx, nullptr, &n, aad, static_cast<int>(aadLength)) != 1) return false;
    if (length > 0) {
        if (EVP_DecryptUpdate(ctx, plain, &n, cipher, static_cast<int>(length)) != 1) return false;
        if (static_cast<std::size_t>(n) != length) return false;
    }
    std::uint8_t tagCopy[16];
    for (int i = 0; i < 16; ++i) tagCopy[i] = tag[i];
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tagCopy) != 1) return false;
    std::uint8_t tail[16];
    // The tag is compared here, after `plain` has been written, which is why output must wait for
    // this result. GCM has no padding, so the final call adds no bytes and n is 0.
    return EVP_DecryptFinal_ex(ctx, tail, &n) == 1 && n == 0;
}

bool aes256GcmDecrypt(const std::uint8_t key[32], const std::uint8_t nonce[12], const std::uint8_t* aad,
                      std::size_t aadLength, const std::uint8_t* cipher, std::size_t length, const std::uint8_t tag[16],
                      std::uint8_t* plain) {
    AesGcmDecryptor decryptor;
    return decryptor.setKey(key) && decryptor.decrypt(nonce, aad, aadLength, cipher, length, tag, plain);
}

}  // namespace sonnarius
