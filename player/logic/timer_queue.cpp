/*
 * Keeps pending timers in a binary heap held in two parallel vectors, timers and keyed flags, with
 * a table from rule to the position of its keyed entry. Each move within the heap must carry the
 * flag along and refresh that table, or a later replacement would overwrite the wrong timer.
 */
#include "player/logic/timer_queue.h"

#include <algorithm>

namespace sonnarius::logic {

void TimerQueue::reserve(std::size_t capacity, std::size_t ruleCount) {
    heap_.reserve(capacity);
    keyed_.reserve(capacity);
    if (slotOfRule_.size() < ruleCount) slotOfRule_.resize(ruleCount, kNone);
}

void TimerQueue::place(std::size_t position, const PendingTimer& timer) noexcept {
    heap_[position] = timer;
    // Reads the flag at the new position, so callers set keyed_ there first.
    if (keyed_[position]) slotOfRule_[timer.rule] = static_cast<std::uint32_t>(position);
}

void TimerQueue::siftUp(std::size_t position) noexcept {
    const PendingTimer moving = heap_[position];
    const std::uint8_t movingKeyed = keyed_[position];
    while (position > 0) {
        const std::size_t parent = (position - 1) / 2;
        if (!before(moving, heap_[parent])) break;
        keyed_[position] = keyed_[parent];
        place(position, heap_[parent]);
        position = parent;
    }
    keyed_[position] = movingKeyed;
    place(position, moving);
}

void TimerQueue::siftDown(std::size_t position) noexcept {
    const PendingTimer moving = heap_[position];
    const std::uint8_t movingKeyed = keyed_[position];
    const std::size_t count = heap_.size();
    for (;;) {
        std::size_t child = 2 * position + 1;
        if (child >= count) break;
        // Picks the earlier child, which may then stand above its sibling.
        if (child + 1 < count && before(heap_[child + 1], heap_[child])) ++child;
        if (!before(heap_[child], moving)) break;
        keyed_[position] = keyed_[child];
        place(position, heap_[child]);
        position = child;
    }
    keyed_[position] = movingKeyed;
    place(position, moving);
}

void TimerQueue::push(const PendingTimer& timer, bool replacesEarlier) {
    if (replacesEarlier) {
        if (slotOfRule_.size() <= timer.rule) slotOfRule_.resize(timer.rule + 1, kNone);
        const std::uint32_t slot = slotOfRule_[timer.rule];
        if (slot != kNone) {
            heap_[slot] = timer;
            siftUp(slot);
            // The new timer may be due earlier or later than the old one, so both directions are
            // tried; the slot is read again because siftUp() may have moved it.
            siftDown(slotOfRule_[timer.rule]);
            return;
        }
    }
    heap_.push_back(timer);
    keyed_.push_back(replacesEarlier ? 1 : 0);
    siftUp(heap_.size() - 1);
}

void TimerQueue::pop() noexcept {
    // Needs a non-empty queue, and must come before the last entry overwrites the root.
    if (keyed_[0]) slotOfRule_[heap_[0].rule] = kNone;
    const std::size_t last = heap_.size() - 1;
    if (last > 0) {
        heap_[0] = heap_[last];
        keyed_[0] = keyed_[last];
    }
    heap_.pop_back();
    keyed_.pop_back();
    // Also records position 0 for a keyed entry that stays at the root.
    if (!heap_.empty()) siftDown(0);
}

}  // namespace sonnarius::logic
