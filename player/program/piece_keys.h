#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "player/engine/block/voice_engine.h"
#include "player/logic/logic_bridge.h"
#include "player/midifile/key_counters.h"
#include "player/midifile/midi_file.h"

// A MIDI file's keys played into the logic as the file holds them (midifile::KeyCounters): each
// event due moves its track's counter, the key's sum becomes the bridge's playback key, and a
// commit follows each event, so that a press and a release at one frame still start their pipes
// and let them go. The player's piece and sntool render's --midi play through it alike.
namespace sonnarius::program {

static_assert(logic::kKeyTableCells == midifile::kKeyCells, "the playback key table is the counters' sums");

class PieceKeys {
public:
    // Keeps a reference to `piece`, which outlives it.
    explicit PieceKeys(const midifile::MidiSequence& piece);

    // What a call played: the events, and the time their commits took.
    struct Played {
        std::uint32_t noteOns = 0, noteOffs = 0;
        std::uint64_t logicNs = 0;
    };

    // Output thread. Starts the piece again: no key held, the first event next (the keys of
    // `keys` it held go up at the next commit).
    void restart(logic::KeySources* keys) noexcept;
    // Output thread. Plays every event not played yet whose frame (from the piece's start) is at
    // most `frame` into `keys` (null: counted only) and commits each through `bridge` (null: none).
    Played playUntil(std::uint64_t frame, logic::KeySources* keys, logic::LogicBridge* bridge) noexcept;
    // The frame of the next event to play; none once every one is played.
    std::optional<std::uint64_t> nextFrame() const noexcept;
    const midifile::KeyCounters& counters() const { return counters_; }

private:
    const midifile::MidiSequence& piece_;
    midifile::KeyCounters counters_;
    std::size_t cursor_ = 0;
};

// The block schedule of sntool render's --midi: the file's keys placed at their frames inside the
// engine's blocks through PieceKeys, beside the MIDI input, which the script's keys still reach.
class PieceSchedule final : public engine::block::BlockSchedule {
public:
    PieceSchedule(const midifile::MidiSequence& piece, logic::KeySources& keys, logic::LogicBridge& bridge)
        : keys_(piece), table_(keys), bridge_(bridge) {}
    // Before each engine block: the frame of the piece its first frame plays.
    void beginBlock(std::uint64_t frame) noexcept { blockStart_ = frame; }
    std::uint64_t applyDue(std::uint64_t position, std::uint64_t frames) noexcept override;
    bool onlyPlayer() const noexcept override { return false; }

private:
    PieceKeys keys_;
    logic::KeySources& table_;
    logic::LogicBridge& bridge_;
    std::uint64_t blockStart_ = 0;
};

}  // namespace sonnarius::program
