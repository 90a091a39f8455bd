#pragma once
#include <cstddef>
#include <cstdint>

#include "common/aes_key_schedule.h"

namespace sonnarius {

// The FIPS-197 key expansion, then the processor test for the wide copy.
void expandAes256Key(AesKeySchedule& schedule, const std::uint8_t key[32]);

// The process-wide cache of schedules, one per distinct key; the reference stays valid until the
// process ends, so readers may keep it. Thread-safe.
const AesKeySchedule& cipherContextFor(const std::uint8_t key[32]);

// Counter mode of every encrypted stream: stream byte o is XORed with byte o mod 16 of
// AES-256(nonce || BE32((o / 16 + 2) mod 2^32)), o taken modulo 2^32. Encrypts and decrypts;
// `source` and `destination` may be the same buffer. Safe on any number of threads at once; never
// allocates (usable on render threads).
void aesCtrXor(const AesKeySchedule& schedule, const std::uint8_t nonce[12], std::uint64_t streamOffset,
               const std::uint8_t* source, std::uint8_t* destination, std::size_t length);

// The process-wide wide-path switch (on at start); the voice engine sets it on every render pass.
void setAesCtrWidePath(bool on);
bool aesCtrWidePath();

// Which kernel processes the whole blocks. `automatic` is what aesCtrXor does; the others exist so
// that tests and benchmarks can hold every path against a reference.
enum class AesCtrPath { automatic, portable, narrow, wide };
// False (nothing written) when the processor or the schedule lacks what the path needs.
bool aesCtrXorVia(AesCtrPath path, const AesKeySchedule& schedule, const std::uint8_t nonce[12],
                  std::uint64_t streamOffset, const std::uint8_t* source, std::uint8_t* destination,
                  std::size_t length);

// Processor support for the AES instructions (narrow path) and for the wide path.
bool cpuHasAesInstructions();
bool cpuHasWideAes();

}  // namespace sonnarius
