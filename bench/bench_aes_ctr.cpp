// Counter-mode throughput on a 64 MiB buffer: our narrow (AES-NI) and wide (VAES) paths against
// OpenSSL's EVP AES-256-CTR on the same buffer, key and counter block.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "common/aes_ctr.h"

namespace {

// Times in-place counter-mode encryption of one shared buffer through three routes. The fixture is
// built on first use, outside the timed loops, and holds the key, nonce, buffer and expanded key
// schedule. Each pass overwrites the buffer with its own output, so the contents change from pass
// to pass while the length and starting counter stay the same.
constexpr std::size_t kBytes = 64u << 20;

struct Fixture {
    std::uint8_t key[32];
    std::uint8_t nonce[12];
    std::vector<std::uint8_t> buffer;
    sonnarius::AesKeySchedule schedule;
    Fixture() : buffer(kBytes) {
        // The cast keeps the low byte: i = 31 gives 344, stored as 88.
        for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i * 11 + 3);
        for (int i = 0; i < 12; ++i) nonce[i] = static_cast<std::uint8_t>(i + 100);
        for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 7);
        sonnarius::expandAes256Key(schedule, key);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void ours(benchmark::State& state, sonnarius::AesCtrPath path) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // Source and destination are the same buffer; a false return ends the run with an error
        // instead of a figure.
        if (!sonnarius::aesCtrXorVia(path, f.schedule, f.nonce, 0, f.buffer.data(), f.buffer.data(), f.buffer.size())) {
            state.SkipWithError("this processor lacks the path");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBytes));
}

void BM_AesCtrNarrow(benchmark::State& state) { ours(state, sonnarius::AesCtrPath::narrow); }
void BM_AesCtrWide(benchmark::State& state) { ours(state, sonnarius::AesCtrPath::wide); }

void BM_OpenSslAes256Ctr(benchmark::State& state) {
    Fixture& f = fixture();
    std::uint8_t iv[16];
    std::memcpy(iv, f.nonce, 12);
    iv[12] = iv[13] = iv[14] = 0;
    // The counter is big-endian in the last four bytes; 4,194,304 blocks take it from 2 to
    // 4,194,305, so it never carries into the nonce.
    iv[15] = 2;  // the counter block of stream offset 0
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0;
        // Setting the IV again restarts the keystream each iteration; key setup is therefore timed
        // here too.
        EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, f.key, iv);
        // The length parameter is an int, so kBytes must stay below 2 GiB.
        EVP_EncryptUpdate(ctx, f.buffer.data(), &n, f.buffer.data(), static_cast<int>(f.buffer.size()));
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBytes));
}

BENCHMARK(BM_AesCtrNarrow)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_AesCtrWide)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenSslAes256Ctr)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace
BENCHMARK_MAIN();
