#pragma once
#include <array>
#include <atomic>
#include <cstdint>

namespace sonnarius::live {

// A single-producer, single-consumer ring of N records (N a power of two). Record number i lies
// at i modulo N; both counters run freely and wrap at 2^32. The producer copies a record in and
// then publishes it with a release store of the write counter; the consumer copies it out and
// hands the place back with a release store of the read counter. Neither side locks, waits or
// allocates.
template <typename Record, std::uint32_t N>
class LiveRing {
    static_assert(N > 0 && (N & (N - 1)) == 0, "the ring size must be a power of two");

public:
    static constexpr std::uint32_t kCapacity = N;

    LiveRing() = default;
    // Both counters start at `start`, so that a test can cross the wrap at 2^32.
    explicit LiveRing(std::uint32_t start) : write_(start), read_(start) {}

    // Producer: false when the ring is full.
    bool push(const Record& record) {
        const std::uint32_t write = write_.load(std::memory_order_relaxed);
        const std::uint32_t read = read_.load(std::memory_order_acquire);
        if (write - read >= N) return false;
        records_[write % N] = record;
        write_.store(write + 1, std::memory_order_release);
        return true;
    }

    // Consumer: false when the ring is empty.
    bool pop(Record& out) {
        const std::uint32_t read = read_.load(std::memory_order_relaxed);
        const std::uint32_t write = write_.load(std::memory_order_acquire);
        if (read == write) return false;
        out = records_[read % N];
        read_.store(read + 1, std::memory_order_release);
        return true;
    }

    // Records written so far (the producer's counter) and taken so far (the consumer's), as
    // free-running counts; either side may read either.
    std::uint32_t written() const { return write_.load(std::memory_order_acquire); }
    std::uint32_t taken() const { return read_.load(std::memory_order_acquire); }

    // Records waiting (a snapshot; either side may call it).
    std::uint32_t size() const {
        return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
    }

private:
    std::array<Record, N> records_{};
    alignas(64) std::atomic<std::uint32_t> write_{0};
    alignas(64) std::atomic<std::uint32_t> read_{0};
};

}  // namespace sonnarius::live
