#pragma once
#include <cstddef>
#include <cstdint>

// The real-time guard of the test programs: every allocation and release of memory inside a
// real-time section is a violation (checked in every test build), like a lock or a wait through
// the lock wrapper (checked in guarded builds, SONNARIUS_REALTIME_GUARD). By default a
// violation names itself on stderr and aborts the test program; a counter scope counts the
// violations of its thread instead, so a test can assert that a run was free of them.
namespace sonnarius::fixtures {

struct RealtimeViolations {
    std::uint64_t allocations = 0;  // operator new and delete
    std::uint64_t locks = 0;        // Mutex::lock/try_lock, ConditionVariable::notify_*
    std::uint64_t waits = 0;        // ConditionVariable::wait*
    std::uint64_t other = 0;
    std::uint64_t total() const { return allocations + locks + waits + other; }
};

// Counts the violations of the calling thread while it lives (nests; the outer one resumes).
class RealtimeViolationCounter {
public:
    RealtimeViolationCounter();
    ~RealtimeViolationCounter();
    RealtimeViolationCounter(const RealtimeViolationCounter&) = delete;
    RealtimeViolationCounter& operator=(const RealtimeViolationCounter&) = delete;

    const RealtimeViolations& counts() const { return counts_; }
    // Called by the guard for each violation of this thread.
    void count(const char* what);

private:
    RealtimeViolations counts_;
    RealtimeViolationCounter* previous_;
};

// Sees every block of memory the calling thread releases with its size (the form containers use)
// while it lives, before the memory goes back to the heap: a test can check that a buffer which
// held secrets was wiped. `released` must not allocate.
class ReleaseObserver {
public:
    ReleaseObserver();
    virtual ~ReleaseObserver();
    ReleaseObserver(const ReleaseObserver&) = delete;
    ReleaseObserver& operator=(const ReleaseObserver&) = delete;

    virtual void released(const void* block, std::size_t size) noexcept = 0;

private:
    ReleaseObserver* previous_;
};

// Sees the size of every block of memory the calling thread asks operator new for while it
// lives (nests), so that a test can bound what a reader of damaged input allocates.
class AllocationWatch {
public:
    AllocationWatch();
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    std::size_t largest() const { return largest_; }
    // Every allocation's size added up (what was freed meanwhile included).
    std::size_t total() const { return total_; }
    // Called by the allocation hook.
    void allocated(std::size_t size) noexcept {
        if (size > largest_) largest_ = size;
        total_ += size;
    }

private:
    std::size_t largest_ = 0;
    std::size_t total_ = 0;
    AllocationWatch* previous_;
};

}  // namespace sonnarius::fixtures
