/*
 * Encrypts or decrypts byte ranges in AES-256 counter mode with the counter layout of GCM,
 * starting at any stream offset; tags are not checked here. A key is first expanded into a
 * schedule, directly or through a process-wide cache, and each call then picks one block kernel by
 * CPU support, the schedule's own flag and a global switch. The range is cut into an optional
 * partial head, a run of whole blocks for the kernel and an optional partial tail. CPU detection
 * runs once, and both key expansion and kernel choice rely on its result.
 */
#include "common/aes_ctr.h"

#include <cpuid.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "common/aes_kernels.h"
#include "common/mutex.h"

namespace sonnarius {

namespace {

constexpr std::uint8_t kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76, 0xca, 0x82, 0xc9,
    0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0, 0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f,
    0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15, 0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07,
    0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75, 0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3,
    0x29, 0xe3, 0x2f, 0x84, 0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58,
    0xcf, 0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8, 0x51, 0xa3,
    0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2, 0xcd, 0x0c, 0x13, 0xec, 0x5f,
    0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73, 0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88,
    0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb, 0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac,
    0x62, 0x91, 0x95, 0xe4, 0x79, 0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a,
    0xae, 0x08, 0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a, 0x70,
    0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e, 0xe1, 0xf8, 0x98, 0x11,
    0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf, 0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42,
    0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16};

// Doubles a byte in the AES field: a bit shifted out at the top is folded back by XOR with 0x1b,
// so 0x40 gives 0x80 and 0x80 gives 0x1b.
std::uint8_t xtime(std::uint8_t b) { return static_cast<std::uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1b : 0x00)); }

// wide is set only after aes has been found, so a CPU with wide support can always fall back to
// the narrow kernel.
struct CpuSupport {
    bool aes = false;
    bool wide = false;
};

// xgetbv faults unless the OS has enabled XSAVE, so the osxsave bit must be tested before this is
// called.
std::uint64_t readXcr0() {
    std::uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

CpuSupport detectCpu() {
    CpuSupport s;
    unsigned a = 0, b = 0, c = 0, d = 0;
    const unsigned maxLeaf = __get_cpuid_max(0, nullptr);
    if (maxLeaf < 1) return s;
    __cpuid(1, a, b, c, d);
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool aesni = (c & (1u << 25)) != 0;
    const bool osxsave = (c & (1u << 27)) != 0;
    const bool avx = (c & (1u << 28)) != 0;
    s.aes = aesni && ssse3;
    // Leaf 7 may be asked for only if the CPU reports it, and this test also guards the xgetbv
    // below. Returning here keeps aes as found and leaves wide false.
    if (maxLeaf < 7 || !osxsave || !avx || !s.aes) return s;
    // Both bits 1 and 2 are needed: a value of 0x2 means the OS keeps SSE state only, and the
    // upper register halves could be lost at a context switch.
    if ((readXcr0() & 0x6) != 0x6) return s;  // SSE and AVX state saved by the OS
    __cpuid_count(7, 0, a, b, c, d);
    const bool avx2 = (b & (1u << 5)) != 0;
    const bool vaes = (c & (1u << 9)) != 0;
    s.wide = avx2 && vaes;
    return s;
}

// The static is initialised once even when several threads arrive together; later calls only read
// it.
const CpuSupport& cpu() {
    static const CpuSupport support = detectCpu();
    return support;
}

// Relaxed order is enough because no other data is published through this flag. A call already
// running keeps the kernel it chose.
std::atomic<bool> widePathSwitch{true};

// Follows the CPU and not the chosen kernel, so partial blocks use AES instructions where present
// even when the portable path was asked for.
void encryptOne(const AesKeySchedule& schedule, const std::uint8_t in[16], std::uint8_t out[16]) {
    if (cpu().aes)
        aes_detail::encryptBlockNarrow(schedule, in, out);
    else
        aes_detail::encryptBlockPortable(schedule, in, out);
}

// The counter is stored big-endian after the 12 nonce bytes: counter 2 ends the block with 00 00
// 00 02.
void counterBlock(const std::uint8_t nonce[12], std::uint32_t counter, std::uint8_t block[16]) {
    std::memcpy(block, nonce, 12);
    block[12] = static_cast<std::uint8_t>(counter >> 24);
    block[13] = static_cast<std::uint8_t>(counter >> 16);
    block[14] = static_cast<std::uint8_t>(counter >> 8);
    block[15] = static_cast<std::uint8_t>(counter);
}

// One partial block: XOR `length` bytes from position `from` of the block's keystream.
void partialBlock(const AesKeySchedule& schedule, const std::uint8_t nonce[12], std::uint32_t counter, std::size_t from,
                  const std::uint8_t* source, std::uint8_t* destination, std::size_t length) {
    // from + length must not exceed 16, which ctrWith ensures by its head and tail sizes.
    std::uint8_t block[16];
    std::uint8_t stream[16];
    counterBlock(nonce, counter, block);
    encryptOne(schedule, block, stream);
    for (std::size_t i = 0; i < length; ++i) destination[i] = source[i] ^ stream[from + i];
}

using BlockKernel = void (*)(const AesKeySchedule&, const std::uint8_t*, std::uint32_t, const std::uint8_t*,
                             std::uint8_t*, std::size_t);

void ctrWith(BlockKernel kernel, const AesKeySchedule& schedule, const std::uint8_t nonce[12],
             std::uint64_t streamOffset, const std::uint8_t* source, std::uint8_t* destination, std::size_t length) {
    if (length == 0) return;
    // Offsets count modulo 2^32: a range across a 4 GiB point continues at offset 0.
    const std::uint64_t untilWrap = 0x100000000ull - (streamOffset & 0xFFFFFFFFull);
    // At offset 0xFFFFFFF0 with 40 bytes, untilWrap is 16: the first call does 16 bytes and the
    // second does 24 from offset 0. The first call cannot split again, since its length equals its
    // own untilWrap.
    if (length > untilWrap) {
        ctrWith(kernel, schedule, nonce, streamOffset, source, destination, static_cast<std::size_t>(untilWrap));
        ctrWith(kernel, schedule, nonce, 0, source + untilWrap, destination + untilWrap,
                length - static_cast<std::size_t>(untilWrap));
        return;
    }
    const auto offset = static_cast<std::uint32_t>(streamOffset);
    // Data starts at counter 2 because GCM with a 12-byte nonce keeps counter 1 for the tag.
    // Offset 37 with 50 bytes gives counter 4 and within 5: 11 head bytes, two whole blocks at
    // counters 5 and 6, then 7 tail bytes at counter 7.
    std::uint32_t counter = offset / 16 + 2;  // wraps modulo 2^32 like the stream
    const std::size_t within = offset % 16;
    if (within != 0) {
        // The smaller size matters when the range ends inside its first block: offset 5 with 3
        // bytes takes 3, not 11, and nothing is left for the steps below.
        const std::size_t n = length < 16 - within ? length : 16 - within;
        partialBlock(schedule, nonce, counter, within, source, destination, n);
        source += n;
        destination += n;
        length -= n;
        ++counter;
    }
    const std::size_t blocks = length / 16;
    if (blocks > 0) {
        kernel(schedule, nonce, counter, source, destination, blocks);
        counter += static_cast<std::uint32_t>(blocks);
        source += blocks * 16;
        destination += blocks * 16;
        length -= blocks * 16;
    }
    if (length > 0) partialBlock(schedule, nonce, counter, 0, source, destination, length);
}

}  // namespace

namespace aes_detail {

void encryptBlockPortable(const AesKeySchedule& schedule, const std::uint8_t in[16], std::uint8_t out[16]) {
    // Working on a copy lets in and out be the same buffer.
    std::uint8_t s[16];
    for (int i = 0; i < 16; ++i) s[i] = in[i] ^ schedule.roundKeys[0][i];
    for (int round = 1; round <= 14; ++round) {
        std::uint8_t t[16];
        // SubBytes and ShiftRows: the state is column-major, row r shifts left by r.
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row) t[col * 4 + row] = kSbox[s[((col + row) % 4) * 4 + row]];
        // AES leaves the column mixing out of its last round; doing it there would give a
        // different cipher.
        if (round != 14) {
            for (int col = 0; col < 4; ++col) {
                std::uint8_t* c = t + col * 4;
                // All four bytes are saved first because each result needs old values that the
                // writes below replace. XOR with all and one doubling give the 2, 3, 1, 1 weights:
                // for db 13 53 45, all is de and the first byte becomes 8e.
                const std::uint8_t a0 = c[0], a1 = c[1], a2 = c[2], a3 = c[3];
                const std::uint8_t all = a0 ^ a1 ^ a2 ^ a3;
                c[0] = static_cast<std::uint8_t>(a0 ^ all ^ xtime(a0 ^ a1));
                c[1] = static_cast<std::uint8_t>(a1 ^ all ^ xtime(a1 ^ a2));
                c[2] = static_cast<std::uint8_t>(a2 ^ all ^ xtime(a2 ^ a3));
                c[3] = static_cast<std::uint8_t>(a3 ^ all ^ xtime(a3 ^ a0));
            }
        }
        for (int i = 0; i < 16; ++i) s[i] = t[i] ^ schedule.roundKeys[round][i];
    }
    std::memcpy(out, s, 16);
}

void ctrBlocksPortable(const AesKeySchedule& schedule, const std::uint8_t nonce[12], std::uint32_t counter,
                       const std::uint8_t* source, std::uint8_t* destination, std::size_t blocks) {
    // Takes whole blocks only, starting on a block boundary. The 32-bit counter never carries into
    // the nonce.
    for (std::size_t b = 0; b < blocks; ++b, ++counter) {
        std::uint8_t block[16];
        std::uint8_t stream[16];
        counterBlock(nonce, counter, block);
        encryptBlockPortable(schedule, block, stream);
        for (int i = 0; i < 16; ++i) destination[b * 16 + i] = source[b * 16 + i] ^ stream[i];
    }
}

}  // namespace aes_detail

void expandAes256Key(AesKeySchedule& schedule, const std::uint8_t key[32]) {
    std::uint8_t w[240];
    std::memcpy(w, key, 32);
    std::uint8_t rcon = 1;
    // Builds 60 four-byte words, enough for 15 round keys. Each needs the word before it and the
    // one eight back, so they must be made in order.
    for (int i = 8; i < 60; ++i) {
        std::uint8_t t[4] = {w[(i - 1) * 4], w[(i - 1) * 4 + 1], w[(i - 1) * 4 + 2], w[(i - 1) * 4 + 3]};
        if (i % 8 == 0) {
            // t[0] is overwritten before t[3] needs its old value.
            const std::uint8_t first = t[0];
            t[0] = static_cast<std::uint8_t>(kSbox[t[1]] ^ rcon);
            t[1] = kSbox[t[2]];
            t[2] = kSbox[t[3]];
            t[3] = kSbox[first];
            rcon = xtime(rcon);
        } else if (i % 8 == 4) {
            // 256-bit keys have this extra substitution halfway through each group of eight words,
            // without rotation or rcon.
            for (auto& b : t) b = kSbox[b];
        }
        for (int j = 0; j < 4; ++j) w[i * 4 + j] = w[(i - 8) * 4 + j] ^ t[j];
    }
    std::memcpy(schedule.roundKeys, w, sizeof w);
    std::memset(w, 0, sizeof w);
    std::memset(schedule.reserved, 0, sizeof schedule.reserved);
    std::memset(schedule.wideRoundKeys, 0, sizeof schedule.wideRoundKeys);
    // Without wide support the wide keys stay zero, so the wide kernel must not run on such a
    // schedule; callers test this flag first.
    schedule.wide = cpu().wide;
    if (schedule.wide) {
        // Each round key is stored twice in 32 bytes, giving both 128-bit halves of a wide
        // register the same key.
        for (int r = 0; r < 15; ++r) {
            std::memcpy(schedule.wideRoundKeys[r], schedule.roundKeys[r], 16);
            std::memcpy(schedule.wideRoundKeys[r] + 16, schedule.roundKeys[r], 16);
        }
    }
}

const AesKeySchedule& cipherContextFor(const std::uint8_t key[32]) {
    struct Cached {
        std::array<std::uint8_t, 32> key;
        AesKeySchedule schedule;
    };
    // The lock is held through expansion too, so two threads asking for the same new key get one
    // entry.
    static Mutex mutex;
    // Each entry has its own heap allocation, so a growing vector moves only pointers and earlier
    // references stay valid.
    static std::vector<std::unique_ptr<Cached>> cache;  // never shrinks: readers keep references
    LockGuard lock(mutex);
    for (const auto& entry : cache)
        if (std::memcmp(entry->key.data(), key, 32) == 0) return entry->schedule;
    auto entry = std::make_unique<Cached>();
    std::memcpy(entry->key.data(), key, 32);
    expandAes256Key(entry->schedule, key);
    cache.push_back(std::move(entry));
    return cache.back()->schedule;
}

void setAesCtrWidePath(bool on) { widePathSwitch.store(on, std::memory_order_relaxed); }
bool aesCtrWidePath() { return widePathSwitch.load(std::memory_order_relaxed); }

bool cpuHasAesInstructions() { return cpu().aes; }
bool cpuHasWideAes() { return cpu().wide; }

void aesCtrXor(const AesKeySchedule& schedule, const std::uint8_t nonce[12], std::uint64_t streamOffset,
               const std::uint8_t* source, std::uint8_t* destination, std::size_t length) {
    BlockKernel kernel = aes_detail::ctrBlocksPortable;
    // With the switch off, a wide-capable CPU drops to the narrow kernel; the portable one is left
    // for CPUs without AES support.
    if (schedule.wide && aesCtrWidePath())
        kernel = aes_detail::ctrBlocksWide;
    else if (cpu().aes)
        kernel = aes_detail::ctrBlocksNarrow;
    ctrWith(kernel, schedule, nonce, streamOffset, source, destination, length);
}

// Forces one path, and returns false with the destination untouched if that path cannot run. The
// wide case ignores the global switch, which only automatic obeys.
bool aesCtrXorVia(AesCtrPath path, const AesKeySchedule& schedule, const std::uint8_t nonce[12],
                  std::uint64_t streamOffset, const std::uint8_t* source, std::uint8_t* destination,
                  std::size_t length) {
    switch (path) {
        case AesCtrPath::automatic: aesCtrXor(schedule, nonce, streamOffset, source, destination, length); return true;
        case AesCtrPath::portable:
            ctrWith(aes_detail::ctrBlocksPortable, schedule, nonce, streamOffset, source, destination, length);
            return true;
        case AesCtrPath::narrow:
            if (!cpu().aes) return false;
            ctrWith(aes_detail::ctrBlocksNarrow, schedule, nonce, streamOffset, source, destination, length);
            return true;
        case AesCtrPath::wide:
            // The schedule must hold the doubled keys and the CPU must have the instructions, so
            // both are tested.
            if (!schedule.wide || !cpu().wide) return false;
            ctrWith(aes_detail::ctrBlocksWide, schedule, nonce, streamOffset, source, destination, length);
            return true;
    }
    return false;
}

}  // namespace sonnarius
