/*
 * Checks the AES-256 counter-mode code against OpenSSL, on the code path named by the test
 * parameter and through the automatic entry point. opensslCtr gives the expected bytes for ranges
 * below 4 GiB; definitionCtr works them out block by block where the offset passes a multiple of
 * 2^32. Both share the numbering in which byte 0 belongs to counter 2. The remaining tests cover
 * the key schedule, the switch for the wide path and the schedule cache used from several threads.
 */
#include "common/aes_ctr.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace sonnarius;

namespace {

// Takes two digits at a time; a last odd digit would be dropped, and a pair that starts with no
// hex digit makes std::stoi throw.
std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The same size and seed give the same bytes on every run and platform, since std::mt19937's
// sequence is fixed by the C++ standard; a failing case can thus be repeated.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

// OpenSSL's AES-256-CTR started at the counter block of `offset` (valid while the 32-bit counter
// does not wrap, since OpenSSL carries into the nonce).
std::vector<std::uint8_t> opensslCtr(const std::uint8_t key[32], const std::uint8_t nonce[12], std::uint64_t offset,
                                     const std::vector<std::uint8_t>& in) {
    std::uint8_t iv[16];
    std::memcpy(iv, nonce, 12);
    // Offset 141 lies in block 8, so its counter is 10. The counter goes big-endian into the last
    // four bytes of the block, behind the 12 nonce bytes.
    const auto counter = static_cast<std::uint32_t>(offset / 16 + 2);
    iv[12] = static_cast<std::uint8_t>(counter >> 24);
    iv[13] = static_cast<std::uint8_t>(counter >> 16);
    iv[14] = static_cast<std::uint8_t>(counter >> 8);
    iv[15] = static_cast<std::uint8_t>(counter);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key, iv), 1);
    // Skip the keystream bytes before the offset inside its block.
    std::vector<std::uint8_t> skip(offset % 16), sink(16 + in.size());
    int n = 0;
    // The context starts at a block boundary, so for offset 141 thirteen zero bytes are encrypted
    // into `sink` first; the next update then begins at keystream byte 13.
    if (!skip.empty()) EVP_EncryptUpdate(ctx, sink.data(), &n, skip.data(), static_cast<int>(skip.size()));
    std::vector<std::uint8_t> out(in.size());
    // Counter mode gives as many bytes as it takes, so no final call is needed to flush a partial
    // block.
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// The byte-by-byte definition, with OpenSSL's AES-256 block function: byte o is XORed with byte
// o mod 16 of AES(nonce || BE32((o / 16 + 2) mod 2^32)).
std::vector<std::uint8_t> definitionCtr(const std::uint8_t key[32], const std::uint8_t nonce[12], std::uint64_t offset,
                                        const std::vector<std::uint8_t>& in) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // ECB serves here as the bare block function: the counter block goes in, 16 keystream bytes
    // come out, and nothing chains from one block to the next.
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<std::uint8_t> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Cutting the offset to 32 bits is what makes the keystream repeat: at 2^32 `o` is 0 again
        // and the counter returns to 2. As `o / 16` stays below 2^28, the counter itself does not
        // wrap.
        const auto o = static_cast<std::uint32_t>(offset + i);
        const std::uint32_t counter = o / 16 + 2;
        std::uint8_t block[16], stream[16];
        std::memcpy(block, nonce, 12);
        block[12] = static_cast<std::uint8_t>(counter >> 24);
        block[13] = static_cast<std::uint8_t>(counter >> 16);
        block[14] = static_cast<std::uint8_t>(counter >> 8);
        block[15] = static_cast<std::uint8_t>(counter);
        int n = 0;
        EVP_EncryptUpdate(ctx, stream, &n, block, 16);
        out[i] = in[i] ^ stream[o % 16];
    }
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Bytes rise by 7 from 0xA0 and wrap past 255: index 14 gives 258, stored as 2.
const std::array<std::uint8_t, 32> kKey = [] {
    std::array<std::uint8_t, 32> k{};
    for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(0xA0 + i * 7);
    return k;
}();
const std::uint8_t kNonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

}  // namespace

// Round key 0 is the first half of the key itself; round key 14, the last, depends on the
// expansion steps before it, so a slip in the middle shows there too. The schedule here is a plain
// local, so the 32-byte alignment has to come from its type.
TEST(AesKeyExpansion, LastRoundKeyOfTheStandardExample) {
    const auto key = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    AesKeySchedule ks;
    expandAes256Key(ks, key.data());
    EXPECT_EQ(std::vector<std::uint8_t>(ks.roundKeys[0], ks.roundKeys[0] + 16),
              std::vector<std::uint8_t>(key.begin(), key.begin() + 16));
    EXPECT_EQ(std::vector<std::uint8_t>(ks.roundKeys[14], ks.roundKeys[14] + 16),
              fromHex("fe4890d1e6188d0b046df344706c631e"));
    EXPECT_EQ(ks.wide, cpuHasWideAes());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&ks) % 32, 0u);
}

class AesCtrPaths : public ::testing::TestWithParam<AesCtrPath> {};

// The cases start and end inside blocks as well as on their edges: {13, 3} stays within one block,
// {5, 11} ends exactly at its end, and {7, 601} takes 9 bytes to finish a block and then 37 whole
// ones.
TEST_P(AesCtrPaths, EqualsOpenSslCounterModeAtAnyOffset) {
    AesKeySchedule ks;
    expandAes256Key(ks, kKey.data());
    struct Case {
        std::uint64_t offset;
        std::size_t length;
    };
    const Case cases[] = {
        {0, 0},           {0, 1},           {0, 16},   {0, 4096 + 5},    {13, 3},
        {13, 100},        {4096, 4096},     {4096, 1}, {16 * 9 - 3, 40},  // crosses counter blocks from inside one
        {5, 11},          {7, 16 * 37 + 9},  // many whole blocks: every lane count of the kernels
        {1 << 20, 65532},
    };
    for (const auto& c : cases) {
        const auto plain = pattern(c.length, static_cast<std::uint32_t>(c.offset + c.length));
        // The 0xEE filling lets a byte that the call leaves unwritten show up as a difference.
        std::vector<std::uint8_t> got(c.length, 0xEE);
        // A false return means this processor cannot run the path; the skip leaves the whole test,
        // not just this case.
        if (!aesCtrXorVia(GetParam(), ks, kNonce, c.offset, plain.data(), got.data(), c.length))
            GTEST_SKIP() << "this processor lacks the path";
        EXPECT_EQ(got, opensslCtr(kKey.data(), kNonce, c.offset, plain))
            << "offset " << c.offset << " length " << c.length;
        // In place gives the same bytes.
        std::vector<std::uint8_t> inPlace = plain;
        aesCtrXorVia(GetParam(), ks, kNonce, c.offset, inPlace.data(), inPlace.data(), c.length);
        EXPECT_EQ(inPlace, got);
    }
}

// The first range starts at 0xFFFFFE97, inside a block, and reaches 2^32 after 361 bytes; the
// second starts on a block edge and reaches 2^33 after 112. opensslCtr cannot serve here: its
// counter would go on to 0x10000002 where the expected one returns to 2.
TEST_P(AesCtrPaths, OffsetsCountModulo4GiB) {
    AesKeySchedule ks;
    expandAes256Key(ks, kKey.data());
    // Ranges that run across a multiple of 2^32 continue with the keystream of offset 0.
    const std::uint64_t offsets[] = {0xFFFFFFD0ull - 16 * 20 + 7, 0x1FFFFFFD0ull - 64};
    for (std::uint64_t offset : offsets) {
        const auto plain = pattern(16 * 48 + 5, 99);
        std::vector<std::uint8_t> got(plain.size());
        if (!aesCtrXorVia(GetParam(), ks, kNonce, offset, plain.data(), got.data(), plain.size()))
            GTEST_SKIP() << "this processor lacks the path";
        EXPECT_EQ(got, definitionCtr(kKey.data(), kNonce, offset, plain)) << offset;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, AesCtrPaths,
                         ::testing::Values(AesCtrPath::automatic, AesCtrPath::portable, AesCtrPath::narrow,
                                           AesCtrPath::wide));

TEST(AesCtr, WideSwitchOffGivesTheSameBytes) {
    const AesKeySchedule& ks = cipherContextFor(kKey.data());
    const auto plain = pattern(10000, 5);
    std::vector<std::uint8_t> wide(plain.size()), narrow(plain.size());
    aesCtrXor(ks, kNonce, 3, plain.data(), wide.data(), plain.size());
    // The switch takes no schedule, so it holds beyond this call; it is set back before the
    // checks, so that a failed one cannot leave it off for later tests.
    setAesCtrWidePath(false);
    aesCtrXor(ks, kNonce, 3, plain.data(), narrow.data(), plain.size());
    setAesCtrWidePath(true);
    EXPECT_EQ(wide, narrow);
    EXPECT_EQ(wide, opensslCtr(kKey.data(), kNonce, 3, plain));
}

TEST(AesCtr, ScheduleCacheKeepsOneSchedulePerKeyAcrossThreads) {
    std::array<std::uint8_t, 32> other = kKey;
    // One changed bit in the last byte: a cache that compared only part of the key would hand out
    // the wrong schedule.
    other[31] ^= 1;
    const AesKeySchedule* seen[8] = {};
    std::vector<std::thread> threads;
    // Even threads ask for kKey, odd ones for `other`. Each writes only its own slot, and the
    // slots are read after the joins, so the array needs no lock.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = &cipherContextFor(i % 2 ? other.data() : kKey.data()); });
    for (auto& t : threads) t.join();
    for (int i = 2; i < 8; ++i) EXPECT_EQ(seen[i], seen[i % 2]);
    EXPECT_NE(seen[0], seen[1]);
    AesKeySchedule fresh;
    expandAes256Key(fresh, other.data());
    // The cached schedule is read after the thread that asked for it has ended, so it must outlive
    // that thread.
    EXPECT_EQ(std::memcmp(fresh.roundKeys, seen[1]->roundKeys, sizeof fresh.roundKeys), 0);
}
