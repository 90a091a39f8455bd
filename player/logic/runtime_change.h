#pragma once
#include <cstdint>
#include <string_view>

namespace sonnarius::logic {

// One net property change, handed to the change callback by the flush.
struct RuntimeChange {
    std::int32_t kind = 0;  // 0 digital, 1 analog
    // The property's full path. It views the runtime's name table, which lives as long as the
    // runtime, so recording a change on the audio thread copies no string; keep a copy if needed.
    std::string_view path;
    double oldValue = 0.0;  // 1.0 or 0.0 for a digital property
    double newValue = 0.0;
    std::uint64_t timeUs = 0;
    std::uint8_t source = 0;
    std::uint64_t batch = 0;
    std::int32_t velocity = -1;  // the key velocity at recording time, -1 outside a key event
    std::uint32_t index = 0;     // the property's index in its engine
};

}  // namespace sonnarius::logic
