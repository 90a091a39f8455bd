/*
 * Checks the keyed hash, the authenticated decryption, the counter-mode stream and the random
 * source against published vectors or OpenSSL. The AES tests get their input from one helper,
 * which seals a plaintext through OpenSSL's EVP calls, so the decrypting side is measured against
 * a separate implementation and not against itself. Sealed bytes and tag then go either to the GCM
 * decryptor, which must accept them intact and refuse them altered, or to the plain counter-mode
 * routine, which must give the same plaintext without looking at the tag.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "common/aes_ctr.h"
#include "platform/aes_gcm.h"
#include "platform/hmac_sha256.h"
#include "platform/random_bytes.h"
#include "tests/support/common/container_writer.h"

using namespace sonnarius;

namespace {

using fixtures::toHex;

// The ciphertext is as long as the plaintext, since GCM adds no padding; the 16-byte tag is kept
// apart because the decryptor takes it as its own argument.
struct Sealed {
    std::vector<std::uint8_t> cipher;
    std::array<std::uint8_t, 16> tag{};
};

// Seals `plain` with AES-256-GCM under a 12-byte nonce. The order of the calls matters: cipher,
// nonce length, key and nonce, additional data, plaintext, final, and the tag last.
Sealed gcmEncrypt(const std::uint8_t key[32], const std::uint8_t nonce[12], const std::string& aad,
                  const std::vector<std::uint8_t>& plain) {
    Sealed s;
    s.cipher.resize(plain.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    // The nonce length is set before the nonce is handed over, as it decides how many bytes are
    // read from it.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, nonce);
    // A null output marks these bytes as additional data: they enter the tag but yield no
    // ciphertext, and must come before the plaintext.
    EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const std::uint8_t*>(aad.data()),
                      static_cast<int>(aad.size()));
    EVP_EncryptUpdate(ctx, s.cipher.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, nullptr, &n);
    // The tag exists only after the final call.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, s.tag.data());
    EVP_CIPHER_CTX_free(ctx);
    return s;
}

}  // namespace

TEST(HmacSha256, StandardTestVectorsOneShotAndInPieces) {
    const std::string key = "Jefe";
    const std::string data = "what do ya want for nothing?";
    std::uint8_t mac[32];
    ASSERT_TRUE(hmacSha256(reinterpret_cast<const std::uint8_t*>(key.data()), key.size(),
                           reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), mac));
    const std::string expected = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
    EXPECT_EQ(toHex(mac, 32), expected);

    HmacSha256 pieces;
    ASSERT_TRUE(pieces.begin(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    // 28 updates of one byte each, so the result must not depend on how the message is cut.
    for (char c : data) ASSERT_TRUE(pieces.update(reinterpret_cast<const std::uint8_t*>(&c), 1));
    std::uint8_t mac2[32];
    ASSERT_TRUE(pieces.finish(mac2));
    EXPECT_EQ(toHex(mac2, 32), expected);
    // A 131-byte key (longer than the block) is hashed first.
    const std::vector<std::uint8_t> longKey(131, 0xaa);
    const std::string text = "Test Using Larger Than Block-Size Key - Hash Key First";
    ASSERT_TRUE(hmacSha256(longKey.data(), longKey.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                           text.size(), mac));
    EXPECT_EQ(toHex(mac, 32), "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(AesGcm, DecryptsAndRejectsEveryTamperedPart) {
    std::uint8_t key[32];
    std::uint8_t nonce[12];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i * 3 + 1);
    for (int i = 0; i < 12; ++i) nonce[i] = static_cast<std::uint8_t>(0x40 + i);
    // 65532 is 4095 whole 16-byte blocks and 12 bytes, so the partial last block is decrypted too.
    std::vector<std::uint8_t> plain(65532);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
    const std::string aad = "additional data of the block";
    const Sealed s = gcmEncrypt(key, nonce, aad, plain);
    const auto* a = reinterpret_cast<const std::uint8_t*>(aad.data());

    AesGcmDecryptor d;
    ASSERT_TRUE(d.setKey(key));
    std::vector<std::uint8_t> out(plain.size());
    for (int round = 0; round < 2; ++round) {  // the key object is reused
        ASSERT_TRUE(d.decrypt(nonce, a, aad.size(), s.cipher.data(), s.cipher.size(), s.tag.data(), out.data()));
        EXPECT_EQ(out, plain);
    }
    ASSERT_TRUE(
        aes256GcmDecrypt(key, nonce, a, aad.size(), s.cipher.data(), s.cipher.size(), s.tag.data(), out.data()));

    // One bit is flipped in one part at a time while the others stay right, so a refusal can come
    // only from that part.
    auto badCipher = s.cipher;
    badCipher[100] ^= 1;
    auto badTag = s.tag;
    badTag[0] ^= 0x80;
    std::string badAad = aad;
    badAad[0] ^= 1;
    std::uint8_t badNonce[12];
    std::memcpy(badNonce, nonce, 12);
    badNonce[11] ^= 1;
    EXPECT_FALSE(d.decrypt(nonce, a, aad.size(), badCipher.data(), badCipher.size(), s.tag.data(), out.data()));
    EXPECT_FALSE(d.decrypt(nonce, a, aad.size(), s.cipher.data(), s.cipher.size(), badTag.data(), out.data()));
    EXPECT_FALSE(d.decrypt(nonce, reinterpret_cast<const std::uint8_t*>(badAad.data()), badAad.size(), s.cipher.data(),
                           s.cipher.size(), s.tag.data(), out.data()));
    EXPECT_FALSE(d.decrypt(badNonce, a, aad.size(), s.cipher.data(), s.cipher.size(), s.tag.data(), out.data()));
    // Changes the key in place, so it comes after the checks that need the right one.
    key[0] ^= 1;
    EXPECT_FALSE(
        aes256GcmDecrypt(key, nonce, a, aad.size(), s.cipher.data(), s.cipher.size(), s.tag.data(), out.data()));
}

TEST(AesGcm, CiphertextIsTheCounterModeStreamFromOffsetZero) {
    std::uint8_t key[32] = {7};
    std::uint8_t nonce[12] = {9, 8, 7};
    std::vector<std::uint8_t> plain(1000);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i);
    const Sealed s = gcmEncrypt(key, nonce, "", plain);
    AesKeySchedule ks;
    expandAes256Key(ks, key);
    std::vector<std::uint8_t> out(plain.size());
    // GCM keeps counter value 1 for the tag and encrypts data from 2 on, so offset 0 here must
    // mean counter 2. 1000 bytes are 62 blocks and 8 bytes over.
    aesCtrXor(ks, nonce, 0, s.cipher.data(), out.data(), out.size());
    EXPECT_EQ(out, plain);
}

TEST(RandomBytes, FillsDistinctBuffers) {
    // Both start zeroed, so a call that reported success without writing would leave them equal
    // and fail below.
    std::array<std::uint8_t, 32> a{}, b{};
    ASSERT_TRUE(randomBytes(a.data(), a.size()));
    ASSERT_TRUE(randomBytes(b.data(), b.size()));
    EXPECT_NE(a, b);
    EXPECT_TRUE(randomBytes(nullptr, 0));
}
