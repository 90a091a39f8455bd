// The Standard MIDI File reader over any bytes: it returns a sequence or throws its MidiFileError,
// never crashes or hangs; a clipped read of the same bytes as well.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "fuzz/support/fuzz_support.h"
#include "player/midifile/midi_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const auto& [start, end] : {std::pair{0.0, 0.0}, std::pair{0.5, 2.0}}) {
        try {
            const auto sequence = sonnarius::midifile::parseStandardMidiFile(bytes, "fuzz.mid", 48000, 1.0, start, end);
            (void)sequence;
        } catch (const sonnarius::midifile::MidiFileError& e) {
            sonnarius::fuzz::trace(e.what());
        }
    }
    return 0;
}
