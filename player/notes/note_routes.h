#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "player/organ/organ.h"

// What becomes of a struck MIDI key: whether its channel reaches a manual and whether the key lies
// in that manual's compass. One table decides it for every program that plays notes (the player's
// benchmark piece and live input, sntool render and smf, the load-test host), so that each says
// alike what it cannot play.
namespace sonnarius::notes {

inline constexpr std::size_t kChannels = 16;
inline constexpr std::size_t kKeys = 128;
// The keys the engine has key columns for: every compass lies within them.
inline constexpr std::int32_t kLowestKey = 36;
inline constexpr std::int32_t kHighestKey = 96;

// Why a note plays or not, in the order they are decided.
enum class NoteFate : std::uint8_t {
    plays = 0,             // reaches a manual within its compass
    noManual,              // its channel reaches no manual
    outsideEveryCompass,   // no manual has the key
    outsideManualCompass,  // the manual its channel plays lacks the key; another has it
    noStop,                // reaches a manual, but no stop is drawn: only the organ's noises sound
};
inline constexpr std::size_t kNoteFates = 5;

// The keys one manual plays, within kLowestKey..kHighestKey (low > high: none).
struct ManualCompass {
    std::int32_t manual = 0;
    std::int32_t low = kLowestKey;
    std::int32_t high = kHighestKey;
    bool has(std::int32_t key) const { return key >= low && key <= high; }
};

// The organ's manuals, in id order, their compasses cut to the engine's keys.
std::vector<ManualCompass> manualCompasses(const organ::Organ& organ);

// Built once before anything plays; fate() then reads a fixed table (no allocation, no lock: the
// MIDI input thread calls it).
class NoteRoutes {
public:
    // The player's routing: channel c (0..15) plays manual channelMap[c] (0: none), as midimap=
    // resolves it; `organ` is every manual of the organ.
    static NoteRoutes ofChannelMap(const std::vector<ManualCompass>& organ,
                                   const std::array<std::int32_t, kChannels>& channelMap);
    // Every channel plays each of `manuals` (the load-test host plays its piece so). Without the
    // organ's compasses (`organ` empty) each manual runs 36..96.
    static NoteRoutes ofEveryChannel(const std::vector<ManualCompass>& organ, const std::vector<std::int32_t>& manuals);
    // No organ known: every channel plays a keyboard of 36..96.
    static NoteRoutes ofKeyboard();

    NoteFate fate(std::uint8_t channel, std::uint8_t note) const noexcept {
        return static_cast<NoteFate>(fates_[(channel & 15u) * kKeys + (note & 127u)]);
    }

    // For the words: whether the channel decides the manual (else every channel plays the same
    // ones), the channels that reach a manual (bit c: channel c), the compasses every key is
    // judged against and those a channel plays.
    bool byChannel() const { return byChannel_; }
    std::uint16_t routedChannels() const { return routed_; }
    bool keyboardOnly() const { return keyboard_; }
    const std::vector<ManualCompass>& every() const { return every_; }
    const std::vector<ManualCompass>& playedBy(std::uint8_t channel) const { return played_[channel & 15u]; }

private:
    void fill();

    std::array<std::uint8_t, kChannels * kKeys> fates_{};
    bool byChannel_ = true;
    bool keyboard_ = false;
    std::uint16_t routed_ = 0;
    std::vector<ManualCompass> every_;
    std::array<std::vector<ManualCompass>, kChannels> played_;
};

}  // namespace sonnarius::notes
