#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sonnarius {

// AES-256-GCM decryption with a 12-byte nonce and a 16-byte tag. A decryptor keeps its key set
// up between calls (one per thread where the key is reused); it is not shared between threads.
class AesGcmDecryptor {
public:
    AesGcmDecryptor();
    ~AesGcmDecryptor();
    AesGcmDecryptor(const AesGcmDecryptor&) = delete;
    AesGcmDecryptor& operator=(const AesGcmDecryptor&) = delete;

    // Sets the cipher up without a key (this allocates); a prepared decryptor's setKey and
    // decrypt allocate nothing. False when the provider cannot be set up.
    bool prepare();
    // False when the provider cannot be set up; the decryptor is then unusable until a later
    // setKey succeeds.
    bool setKey(const std::uint8_t key[32]);
    bool hasKey() const;
    // True only when the tag verifies; `plain` then holds `length` bytes (it may be `cipher`).
    // On false the output must not be used.
    bool decrypt(const std::uint8_t nonce[12], const std::uint8_t* aad, std::size_t aadLength,
                 const std::uint8_t* cipher, std::size_t length, const std::uint8_t tag[16], std::uint8_t* plain);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One call with a key set up for this call alone.
bool aes256GcmDecrypt(const std::uint8_t key[32], const std::uint8_t nonce[12], const std::uint8_t* aad,
                      std::size_t aadLength, const std::uint8_t* cipher, std::size_t length, const std::uint8_t tag[16],
                      std::uint8_t* plain);

}  // namespace sonnarius
