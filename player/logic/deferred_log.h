#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "common/mutex.h"

namespace sonnarius::logic {

// Log lines posted from the audio thread without allocating, locking or touching a file: one
// producer copies the text into a preallocated slot, one consumer takes the lines off the real-time
// path. A full ring drops the line and counts it.
class DeferredLog {
public:
    static constexpr std::size_t kLineBytes = 480;

    explicit DeferredLog(std::size_t slots = 256);

    // Producer: the concatenation of the parts, cut at kLineBytes. False when the ring is full.
    bool post(std::string_view first, std::string_view second = {});
    // Consumer: hands every waiting line to the sink in order; returns how many. Lines dropped
    // since the last drain are said after them, in a line of their own ("3 lines were lost here:
    // the log's queue of 256 lines was full"), so the log never lacks lines without a word.
    std::size_t drain(const std::function<void(std::string_view)>& sink);

    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct Slot {
        std::array<char, kLineBytes> text{};
        std::size_t length = 0;
    };
    std::vector<Slot> slots_;
    std::size_t mask_;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::uint64_t droppedSaid_ = 0;  // the consumer's
};

// A thread that drains a DeferredLog into a sink (the start-up log) every `periodMs`, and once
// more when it stops.
class DeferredLogWriter {
public:
    DeferredLogWriter(DeferredLog& log, std::function<void(std::string_view)> sink, unsigned periodMs = 50);
    ~DeferredLogWriter();
    DeferredLogWriter(const DeferredLogWriter&) = delete;
    DeferredLogWriter& operator=(const DeferredLogWriter&) = delete;

private:
    DeferredLog& log_;
    std::function<void(std::string_view)> sink_;
    unsigned periodMs_;
    Mutex mutex_;
    ConditionVariable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace sonnarius::logic
