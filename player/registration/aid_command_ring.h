#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/realtime.h"
#include "player/logic/change_source.h"

// The command ring every registration aid (the setter, the crescendo, the historical combinations)
// is driven through: windows and tools post commands, the engine thread runs them once per block.
// A profile load is read against the aid on the posting thread and gets a ticket there; the engine
// only takes what was read and reports the ticket's result.
//
// Threads: `post` on the posting threads, which serialise among themselves on their aid's lock;
// `drain` and `noteLoad` on the engine thread, where nothing allocates, locks, waits or throws;
// `pending` on any thread.
namespace sonnarius::registration {

// What sets one aid's ring apart from another's.
struct CommandRingRules {
    std::uint8_t loadKind;           // the kind of a profile load among the aid's commands
    std::uint32_t commandsPerDrain;  // the most one drain runs; the rest wait for the next block
    // A load's refusal when it came without a text, or its reader refused it without a reason.
    std::string_view missingProfile;
};

// What the crescendo and the historical combinations answer to a profile load without a text.
inline constexpr std::string_view kCannotLoadProfile = "Cannot load profile";

// The fields of every aid's ring slot; an aid's slot adds its command's own.
struct CommandSlot {
    std::uint8_t kind = 0;
    std::uint8_t source = 0;   // the poster's change source: the logic changes of the command carry it
    std::uint32_t ticket = 0;  // a profile load's; 0 for other commands
    bool ok = true;            // a profile load whose text was read well
    std::string error;         // why a profile load was refused
};

// The last profile load the engine ran: the ticket its post returned (0: none yet), whether the
// profile was taken, and the aid's revision right after it (what a window records as saved).
struct ProfileLoadResult {
    std::uint32_t ticket = 0;
    bool ok = false;
    std::uint32_t revision = 0;
};

// Tickets of profile loads run 1..kMaxLoadTicket, then start again at 1: a load's result packs
// into one word with them.
inline constexpr std::uint32_t kMaxLoadTicket = 0x7fffffffu;

// One word, so that a reader takes the ticket, its result and the revision together.
constexpr std::uint64_t packLoadResult(const ProfileLoadResult& result) noexcept {
    return (std::uint64_t{result.ticket} << 33) | (result.ok ? std::uint64_t{1} << 32 : 0u) | result.revision;
}
constexpr ProfileLoadResult unpackLoadResult(std::uint64_t word) noexcept {
    return {static_cast<std::uint32_t>(word >> 33), ((word >> 32) & 1u) != 0, static_cast<std::uint32_t>(word)};
}

template <typename Slot, std::uint32_t Size>
class CommandRing {
public:
    explicit CommandRing(const CommandRingRules& rules) : rules_(rules) {}
    CommandRing(const CommandRing&) = delete;
    CommandRing& operator=(const CommandRing&) = delete;

    // Posting threads, under the aid's posting lock. Writes the next free slot: `fill(slot)` copies
    // the command's own fields (and lets go of what the engine left in the slot); a profile load
    // takes the next ticket and `prepare(slot, text)` reads its text (false with `slot.error`);
    // `refused` (when given) gets why the text was refused, empty when it was read well, so that
    // the poster can say so at once. Returns the load's ticket, 1 for another command, 0 when
    // `Size` commands wait.
    template <typename Fill, typename Prepare>
    std::uint32_t post(std::uint8_t kind, const std::shared_ptr<const std::string>& text, Fill&& fill,
                       Prepare&& prepare, std::string* refused = nullptr) {
        const std::uint32_t write = write_.load(std::memory_order_relaxed);
        if (write - read_.load(std::memory_order_acquire) >= Size) return 0;
        Slot& slot = slots_[write % Size];
        slot.kind = kind;
        slot.source = logic::currentChangeSource();
        slot.ticket = 0;
        slot.ok = true;
        slot.error.clear();
        fill(slot);
        if (kind == rules_.loadKind) {
            slot.ticket = nextTicket_;
            nextTicket_ = nextTicket_ >= kMaxLoadTicket ? 1 : nextTicket_ + 1;
            slot.ok = text != nullptr && prepare(slot, *text);
            if (!slot.ok && (text == nullptr || slot.error.empty())) slot.error = rules_.missingProfile;
            // Copied before the slot is handed to the engine, which may reuse it at once.
            if (refused != nullptr) *refused = slot.ok ? std::string() : slot.error;
        }
        write_.store(write + 1, std::memory_order_release);
        return slot.ticket != 0 ? slot.ticket : 1;
    }

    // What one drain did: how many commands ran, and whether the last of them failed.
    struct Drained {
        std::uint32_t ran = 0;
        bool failed = false;
    };

    // Engine thread: runs `run(slot)` on the waiting commands in order (those posted meanwhile too),
    // at most the rules' number, each under its poster's change source; a slot goes back to the
    // posters once its run returned. Stops after a run that returns false (failed): the commands
    // behind it wait.
    template <typename Run>
    Drained drain(Run&& run) {
        SONNARIUS_REALTIME_FUNCTION();
        Drained drained;
        while (drained.ran < rules_.commandsPerDrain) {
            const std::uint32_t read = read_.load(std::memory_order_relaxed);
            if (read == write_.load(std::memory_order_acquire)) break;
            Slot& slot = slots_[read % Size];
            bool more = false;
            {
                const logic::ScopedChangeSource tag(slot.source);
                more = run(slot);
            }
            read_.store(read + 1, std::memory_order_release);
            ++drained.ran;
            if (!more) {
                drained.failed = true;
                break;
            }
        }
        return drained;
    }

    // Engine thread, while a load's slot runs: its result, for the aid to publish (lastLoad).
    void noteLoad(const Slot& slot, bool ok, std::uint32_t revision = 0) noexcept {
        lastLoad_ = packLoadResult({slot.ticket, ok, revision});
    }
    std::uint64_t lastLoad() const noexcept { return lastLoad_; }

    // Any thread.
    std::uint32_t pending() const {
        return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
    }
    std::uint32_t writeIndex() const { return write_.load(std::memory_order_acquire); }
    std::uint32_t readIndex() const { return read_.load(std::memory_order_acquire); }

private:
    const CommandRingRules rules_;
    std::array<Slot, Size> slots_;
    std::atomic<std::uint32_t> write_{0};
    std::atomic<std::uint32_t> read_{0};
    std::uint32_t nextTicket_ = 1;  // posting side
    std::uint64_t lastLoad_ = 0;    // engine thread
};

}  // namespace sonnarius::registration
