#pragma once
#include <time.h>

#include <array>
#include <atomic>
#include <cstdint>

// Where the time of a note start goes inside the voice engine, timed while `enabled` is set (the
// load-test host's profile_note_start): the whole start of a pipe voice, taking and setting up its
// slot, letting go of the slot's previous players, building the players, and starting them (their
// DSP set-up at the key-down). Totals in nanoseconds of the monotonic clock, added by whichever
// thread runs the section (the output thread, or a render worker for a deferred start).
namespace sonnarius::engine::voice {

enum class VoiceSection : std::size_t {
    startNote = 0,
    voiceCreate = 1,
    destroyOnNoteOn = 2,
    voiceConstruct = 3,
    dspConfigKeyDown = 4,
};
inline constexpr std::size_t kVoiceSections = 5;

struct VoiceStartSections {
    std::atomic<bool> enabled{false};
    std::array<std::atomic<std::uint64_t>, kVoiceSections> ns{};

    bool on() const noexcept { return enabled.load(std::memory_order_relaxed); }
    static std::uint64_t now() noexcept {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
    }
    void add(VoiceSection section, std::uint64_t since) noexcept {
        ns[static_cast<std::size_t>(section)].fetch_add(now() - since, std::memory_order_relaxed);
    }
};

// Adds the time of its scope to one section when the sections are on (a null pointer: never).
class VoiceSectionTimer {
public:
    VoiceSectionTimer(VoiceStartSections* sections, VoiceSection section) noexcept
        : sections_(sections != nullptr && sections->on() ? sections : nullptr),
          section_(section),
          start_(sections_ != nullptr ? VoiceStartSections::now() : 0) {}
    ~VoiceSectionTimer() {
        if (sections_ != nullptr) sections_->add(section_, start_);
    }
    VoiceSectionTimer(const VoiceSectionTimer&) = delete;
    VoiceSectionTimer& operator=(const VoiceSectionTimer&) = delete;

private:
    VoiceStartSections* sections_;
    VoiceSection section_;
    std::uint64_t start_;
};

}  // namespace sonnarius::engine::voice
