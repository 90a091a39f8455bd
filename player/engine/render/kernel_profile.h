#pragma once
#include <x86intrin.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace sonnarius::engine::render {

// What a render worker spent a slot's time on, for the note-start profile's report.
enum class KernelKind : std::uint8_t { Kernel = 0, OtherRelease = 1, Held = 2, PendingCreate = 3 };
inline constexpr std::size_t kKernelKinds = 4;
inline constexpr std::size_t kKernelProfileSlots = 64;  // one per render thread
inline constexpr const char* kKernelKindNames[kKernelKinds] = {"kernel", "otherRelease", "held", "pendingCreate"};

// Time-stamp-counter cycles and counts per render thread and kind. Each thread slot has one
// writer (its render thread), so the sums are advanced with plain loads and release stores; the
// report reads them with acquire loads after the run.
class KernelProfile {
public:
    struct Entry {
        std::uint64_t cycles = 0;
        std::uint64_t count = 0;
    };

    void add(std::uint32_t slot, KernelKind kind, std::uint64_t cycles) noexcept {
        if (slot >= kKernelProfileSlots) return;
        Cell& cell = cells_[slot][static_cast<std::size_t>(kind)];
        cell.cycles.store(cell.cycles.load(std::memory_order_relaxed) + cycles, std::memory_order_release);
        cell.count.store(cell.count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    Entry read(std::uint32_t slot, KernelKind kind) const noexcept {
        if (slot >= kKernelProfileSlots) return {};
        const Cell& cell = cells_[slot][static_cast<std::size_t>(kind)];
        return {cell.cycles.load(std::memory_order_acquire), cell.count.load(std::memory_order_acquire)};
    }

private:
    struct Cell {
        std::atomic<std::uint64_t> cycles{0};
        std::atomic<std::uint64_t> count{0};
    };
    std::array<std::array<Cell, kKernelKinds>, kKernelProfileSlots> cells_{};
};

// Times one slot's work on a render thread while profiling is on (a null profile turns it off).
// The job raises the flags as it goes; the kind is the first of kernel, held and pending create
// that is set, else another release path.
class KernelProfileScope {
public:
    KernelProfileScope(KernelProfile* profile, std::uint32_t slot) noexcept
        : profile_(profile), slot_(slot), start_(profile != nullptr ? __rdtsc() : 0) {}
    ~KernelProfileScope() {
        if (profile_ == nullptr) return;
        const KernelKind kind = kernel != 0          ? KernelKind::Kernel
                                : held != 0          ? KernelKind::Held
                                : pendingCreate != 0 ? KernelKind::PendingCreate
                                                     : KernelKind::OtherRelease;
        profile_->add(slot_, kind, __rdtsc() - start_);
    }
    KernelProfileScope(const KernelProfileScope&) = delete;
    KernelProfileScope& operator=(const KernelProfileScope&) = delete;

    std::uint8_t kernel = 0;
    std::uint8_t held = 0;
    std::uint8_t pendingCreate = 0;

private:
    KernelProfile* profile_;
    std::uint32_t slot_;
    std::uint64_t start_;
};

}  // namespace sonnarius::engine::render
