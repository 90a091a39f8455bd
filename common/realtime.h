#pragma once

// Code that runs on the audio, render or MIDI threads enters a real-time section for as long as
// it runs there. Inside one nothing may allocate, lock, wait or write a file: a late block is an
// audible click. Test and sanitizer builds (SONNARIUS_REALTIME_GUARD) check it: the lock wrapper
// (common/mutex.h) and an allocation hook linked into the test programs report any of these
// inside a section and fail the test. Release builds pay one thread-local counter per section.
namespace sonnarius {

class RealtimeSection {
public:
    RealtimeSection() noexcept { ++depth_; }
    ~RealtimeSection() { --depth_; }
    RealtimeSection(const RealtimeSection&) = delete;
    RealtimeSection& operator=(const RealtimeSection&) = delete;

    // True while the calling thread is inside a section.
    static bool active() noexcept { return depth_ > 0; }

private:
    friend class RealtimeExemption;
    inline static thread_local int depth_ = 0;
};

// Leaves the calling thread's sections for a call that is allowed to block there: only
// diagnostic modes that the user chose knowing that they may click (and tests) use it.
class RealtimeExemption {
public:
    RealtimeExemption() noexcept : saved_(RealtimeSection::depth_) { RealtimeSection::depth_ = 0; }
    ~RealtimeExemption() { RealtimeSection::depth_ = saved_; }
    RealtimeExemption(const RealtimeExemption&) = delete;
    RealtimeExemption& operator=(const RealtimeExemption&) = delete;

private:
    int saved_;
};

// Marks a function that only ever runs on a real-time thread, so that guarded builds check it
// wherever it is called from (tests call such functions directly, outside any audio block).
// Release builds leave it out: the block that calls these functions is a section already.
#ifdef SONNARIUS_REALTIME_GUARD
#define SONNARIUS_REALTIME_FUNCTION() const ::sonnarius::RealtimeSection realtimeFunctionSection_
#else
#define SONNARIUS_REALTIME_FUNCTION() static_cast<void>(0)
#endif

// Reports `what` ("allocation", "lock", "wait", …) done inside a section. The default report
// names it on stderr and aborts; the test programs' guard counts or fails the test instead.
void realtimeViolation(const char* what) noexcept;

// The check that guarded operations make: free when the guard is not built in.
inline void realtimeGuard([[maybe_unused]] const char* what) noexcept {
#ifdef SONNARIUS_REALTIME_GUARD
    if (RealtimeSection::active()) realtimeViolation(what);
#endif
}

}  // namespace sonnarius
