// WAX block decryption: our per-block GCM framing (nonce, additional data, tag table, counters)
// against raw OpenSSL AES-256-GCM over the same 65,532-byte blocks. Both sides decrypt the whole
// audio into a destination of the same size; the first of ours is the player's default read
// options, the second keeps one key object per thread (waxcrypto=1).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "bench/median_summary.h"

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

platform::MemoryStatus plenty() { return {true, std::uint64_t{1} << 50, std::uint64_t{1} << 50}; }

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
    std::vector<std::uint8_t> plain(reader.audioSize);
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
            std::uint8_t* dst = plain.data() + b * kWaxBlockSize;
            EVP_DecryptUpdate(ctx, dst, &n, reader.residentBuffer.data() + b * kWaxBlockSize, static_cast<int>(len));
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(reader.tags.data() + 16 * b));
            if (EVP_DecryptFinal_ex(ctx, dst + n, &n) != 1) state.SkipWithError("tag");
        }
        benchmark::DoNotOptimize(plain.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reader.audioSize));
    bench::countFrames(state, static_cast<double>(reader.audioSize));
}

// Our resident GCM read of the whole audio (per block: key object, nonce, AAD, tag, counters, copy).
// threadKey false leaves the key-object choice at the player's default.
void residentGcmRead(benchmark::State& state, bool threadKey) {
    Fixture& f = fixture();
    fixtures::ScopedSampleReading reading(plentyOfMemory());
    sampleReadOptions().residentWax = true;
    const bool defaultCrypto = sampleReadOptions().waxCrypto;
    if (threadKey) sampleReadOptions().waxCrypto = true;
    SampleReader reader(f.file, f.spec.key);
    sampleReadOptions().residentWax = false;
    std::vector<std::uint8_t> out(reader.audioSize);
    for (auto _ : state) {
        reader.readRange(0, out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    sampleReadOptions().waxCrypto = defaultCrypto;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reader.audioSize));
    bench::countFrames(state, static_cast<double>(reader.audioSize));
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
    bench::countFrames(state, static_cast<double>(reader.audioSize));
}

BENCHMARK(rawOpenSslGcm)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(residentGcmRead, player_default, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(residentGcmRead, thread_key, true)->Unit(benchmark::kMillisecond);
BENCHMARK(residentCtrRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    fixture();  // the file is written before anything is timed
    return sonnarius::bench::runWithSummary(argc, argv,
                                            {{"residentGcmRead/player_default", "rawOpenSslGcm"},
                                             {"residentGcmRead/thread_key", "rawOpenSslGcm"},
                                             {"residentCtrRead", "rawOpenSslGcm"}},
                                            "0.5", "byte");
}
