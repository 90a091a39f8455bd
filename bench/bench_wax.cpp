// WAX block decryption: our per-block GCM framing (nonce, additional data, tag table, counters)
// against raw OpenSSL AES-256-GCM over the same 65,532-byte blocks.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "player/samples/sample_read_options.h"
#include "player/samples/sample_reader.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/test_signals.h"
#include "tests/support/common/wax_writer.h"
#include "tests/support/samples/scoped_sample_reading.h"

using namespace sonnarius::samples;

namespace {

using namespace sonnarius;

constexpr std::size_t kFrames = 48000 * 20;  // 5.76 MB of audio, 88 blocks

struct Fixture {
    fixtures::TempFolder folder;
    fixtures::WaxSpec spec;
    std::filesystem::path file;
    Fixture() {
        spec.pcm = fixtures::toPcm24(fixtures::makeSignal(fixtures::SignalKind::WhiteNoise, kFrames, 3));
        for (std::size_t i = 0; i < 32; ++i) spec.key[i] = static_cast<std::uint8_t>(i * 5);
        file = folder / "bench.wax";
        fixtures::writeWax(file, spec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

bool plenty(std::uint64_t& available) {
    available = std::uint64_t{1} << 50;
    return true;
}

// Each benchmark reads under its own SampleReading, with plenty of memory for the resident forms.
SampleReadingSetup plentyOfMemory() {
    SampleReadingSetup setup;
    setup.availableMemory = plenty;
    return setup;
}

// Raw OpenSSL: one context keyed once, per block only IV, AAD, data and tag.
void rawOpenSslGcm(benchmark::State& state) {
    Fixture& f = fixture();
    fixtures::ScopedSampleReading reading(plentyOfMemory());
    sampleReadOptions().residentWax = true;
    SampleReader reader(f.file, f.spec.key);  // ciphertext and tags as the file holds them
    sampleReadOptions().residentWax = false;
    const std::uint64_t blocks = reader.tags.size() / kWaxTagSize;
    std::vector<std::uint8_t> plain(kWaxBlockSize);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, f.spec.key.data(), nullptr);
    for (auto _ : state) {
        for (std::uint64_t b = 0; b < blocks; ++b) {
            const std::size_t len =
                static_cast<std::size_t>(std::min(kWaxBlockSize, reader.audioSize - b * kWaxBlockSize));
            const auto nonce = blockNonce(reader.nonceBase, b);
            const auto aad = waxBlockAad(reader.metadataDigest, b, len);
            int n = 0;
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data());
            EVP_DecryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
            EVP_DecryptUpdate(ctx, plain.data(), &n, reader.residentBuffer.data() + b * kWaxBlockSize,
                              static_cast<int>(len));
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(reader.tags.data() + 16 * b));
            if (EVP_DecryptFinal_ex(ctx, plain.data() + n, &n) != 1) state.SkipWithError("tag");
        }
        benchmark::DoNotOptimize(plain.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reader.audioSize));
}

// Our resident GCM read of the whole audio (per block: key object, nonce, AAD, tag, counters, copy).
void residentGcmRead(benchmark::State& state, bool threadKey) {
    Fixture& f = fixture();
    fixtures::ScopedSampleReading reading(plentyOfMemory());
    sampleReadOptions().residentWax = true;
    sampleReadOptions().waxCrypto = threadKey;
    SampleReader reader(f.file, f.spec.key);
    sampleReadOptions().residentWax = false;
    std::vector<std::uint8_t> out(reader.audioSize);
    for (auto _ : state) {
        reader.readRange(0, out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    sampleReadOptions().waxCrypto = false;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reader.audioSize));
}

// After verification at load: counter mode alone (resident CTR form).
void residentCtrRead(benchmark::State& state) {
    Fixture& f = fixture();
    fixtures::ScopedSampleReading reading(plentyOfMemory());
    sampleReadOptions().residentWax = true;
    sampleReadOptions().residentCtr = true;
    SampleReader reader(f.file, f.spec.key);
    sampleReadOptions().residentWax = false;
    sampleReadOptions().residentCtr = false;
    std::vector<std::uint8_t> out(reader.audioSize);
    for (auto _ : state) {
        reader.decryptCtrRange(0, out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reader.audioSize));
}

BENCHMARK(rawOpenSslGcm)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(residentGcmRead, per_call_key, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(residentGcmRead, thread_key, true)->Unit(benchmark::kMillisecond);
BENCHMARK(residentCtrRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
