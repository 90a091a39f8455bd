/*
 * Replaces the global operator new and delete of the test programs with malloc-based ones that
 * tell the calling thread's scopes about its memory traffic. A request passes the section check,
 * then the allocation watch, then goes to the heap; a release that carries its size goes to the
 * release observer before the section check and free. Watches, observers and counters each form a
 * stack per thread, linked through previous_, so scopes of one kind must end in reverse order on
 * the thread that made them. A violation goes to the thread's innermost counter, or is written to
 * stderr before the program aborts.
 */
#include "tests/support/realtime/realtime_guard.h"

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/realtime.h"

namespace sonnarius::fixtures {
namespace {
// Each pointer is the innermost live scope of its kind on this thread, or null when there is none.
// They start as constant nulls, so operator new can read them without any setup that might itself
// allocate.
thread_local RealtimeViolationCounter* tCounter = nullptr;
thread_local ReleaseObserver* tObserver = nullptr;
thread_local AllocationWatch* tWatch = nullptr;
}  // namespace

AllocationWatch::AllocationWatch() : previous_(tWatch) { tWatch = this; }
AllocationWatch::~AllocationWatch() { tWatch = previous_; }

void observeAllocation(std::size_t size) noexcept {
    if (AllocationWatch* watch = tWatch) watch->allocated(size);
}

ReleaseObserver::ReleaseObserver() : previous_(tObserver) { tObserver = this; }
ReleaseObserver::~ReleaseObserver() { tObserver = previous_; }

namespace {
// The observer is detached during the call because a sized delete made by released would otherwise
// come back here and could recurse without end.
void observeRelease(const void* block, std::size_t size) noexcept {
    if (ReleaseObserver* observer = tObserver) {
        tObserver = nullptr;  // what the observer does is not observed
        observer->released(block, size);
        tObserver = observer;
    }
}
}  // namespace

RealtimeViolationCounter::RealtimeViolationCounter() : previous_(tCounter) { tCounter = this; }
RealtimeViolationCounter::~RealtimeViolationCounter() { tCounter = previous_; }

// Compares the text, not the pointer, so what must be a null-terminated string. A word not listed
// here goes to other and still shows in total().
void RealtimeViolationCounter::count(const char* what) {
    if (std::strcmp(what, "allocation") == 0)
        ++counts_.allocations;
    else if (std::strcmp(what, "lock") == 0)
        ++counts_.locks;
    else if (std::strcmp(what, "wait") == 0)
        ++counts_.waits;
    else
        ++counts_.other;
}

}  // namespace sonnarius::fixtures

namespace sonnarius {

// Replaces the default report of common/realtime.cpp in the test programs.
void realtimeViolation(const char* what) noexcept {
    using fixtures::tCounter;
    // With a counter the call returns, so the operation goes ahead: an allocation counted here
    // still gets its memory.
    if (tCounter != nullptr) {
        tCounter->count(what);
        return;
    }
    static const char prefix[] = "real-time guard: ";
    static const char suffix[] = " inside a real-time section (see the stack of this abort)\n";
    // Writes straight to the descriptor, since this can run inside operator new, where a buffered
    // stream might allocate again. The - 1 leaves out the terminating null.
    [[maybe_unused]] ssize_t w = ::write(2, prefix, sizeof prefix - 1);
    w = ::write(2, what, std::strlen(what));
    w = ::write(2, suffix, sizeof suffix - 1);
    std::abort();
}

}  // namespace sonnarius

// The allocation hook: every form of operator new and delete, so that allocation and release
// always pair up.
namespace {

// Checked in every test build, not only in guarded ones: the test programs always carry this hook.
void checkAllocation() noexcept {
    if (sonnarius::RealtimeSection::active()) sonnarius::realtimeViolation("allocation");
}

void* allocate(std::size_t size) noexcept {
    checkAllocation();
    sonnarius::fixtures::observeAllocation(size);
    // malloc(0) may return null, which the callers would take for a failure, so an empty request
    // asks for one byte. The watch has still been told 0.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    checkAllocation();
    sonnarius::fixtures::observeAllocation(size);
    const std::size_t a = static_cast<std::size_t>(alignment);
    // Rounds the size up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at 64
    // give 163 / 64 = 2, so 128. A size of 0 stays 0 and takes one whole alignment instead. The
    // watch sees the 100 asked for.
    const std::size_t rounded = (size + a - 1) / a * a;
    return std::aligned_alloc(a, rounded == 0 ? a : rounded);
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    // A release counts as an allocation violation too; deleting null has returned above and is
    // none.
    checkAllocation();
    std::free(p);
}

void releaseSized(void* p, std::size_t size) noexcept {
    // Has to come before release, while the block's bytes can still be read. The delete forms
    // without a size skip this step.
    if (p != nullptr) sonnarius::fixtures::observeRelease(p, size);
    release(p);
}

}  // namespace

void* operator new(std::size_t size) {
    // A failed request throws at once, without calling a new-handler; the nothrow forms hand the
    // null to their caller.
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) {
    if (void* p = allocateAligned(size, a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) {
    if (void* p = allocateAligned(size, a)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateAligned(size, a);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t size) noexcept { releaseSized(p, size); }
void operator delete[](void* p, std::size_t size) noexcept { releaseSized(p, size); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
// free takes blocks from aligned_alloc as well as from malloc, so the alignment is not needed
// here.
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t size, std::align_val_t) noexcept { releaseSized(p, size); }
void operator delete[](void* p, std::size_t size, std::align_val_t) noexcept { releaseSized(p, size); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
