#pragma once
#include <cstdint>
#include <vector>

namespace sonnarius::logic {

// A delayed write of a timed rule's output.
struct PendingTimer {
    std::uint64_t due = 0;       // logic time in microseconds
    std::uint64_t sequence = 0;  // creation order, breaks ties between equal due times
    std::uint32_t rule = 0;
    bool value = false;
    std::uint64_t generation = 0;  // the rule's generation when the timer was created
    std::uint8_t sourceTag = 0;
};

// Min-heap of pending timers ordered by due time, then creation order. A rule whose every new
// timer makes its earlier ones stale (inertial delays, pulses) keeps one slot that the new timer
// replaces: a stale timer would be dropped unseen when due, so replacing it changes no result and
// bounds the queue by the rule count for those kinds.
class TimerQueue {
public:
    // Sizes the storage for `capacity` timers and slot bookkeeping for `ruleCount` rules.
    void reserve(std::size_t capacity, std::size_t ruleCount);
    // Adds a timer; with `replacesEarlier` a pending timer of the same rule is replaced.
    void push(const PendingTimer& timer, bool replacesEarlier);
    bool empty() const noexcept { return heap_.empty(); }
    std::size_t size() const noexcept { return heap_.size(); }
    const PendingTimer& top() const noexcept { return heap_.front(); }
    void pop() noexcept;

private:
    static constexpr std::uint32_t kNone = 0xffffffffu;
    static bool before(const PendingTimer& a, const PendingTimer& b) noexcept {
        return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
    }
    void place(std::size_t position, const PendingTimer& timer) noexcept;
    void siftUp(std::size_t position) noexcept;
    void siftDown(std::size_t position) noexcept;

    std::vector<PendingTimer> heap_;
    std::vector<std::uint8_t> keyed_;        // per heap entry: it holds its rule's slot
    std::vector<std::uint32_t> slotOfRule_;  // heap position of a rule's slot, or kNone
};

}  // namespace sonnarius::logic
