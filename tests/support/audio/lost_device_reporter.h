#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "player/audio/midi_devices.h"

// Collects the MIDI input's "device went away" texts, which arrive on the input's own thread, so a
// test can wait for the first one and then check that no second came.
namespace sonnarius::fixtures {

class LostDeviceReporter final : public audio::MidiInputReporter {
public:
    void midiDeviceLost(const std::string& text) override {
        const LockGuard lock(mutex);
        texts.push_back(text);
        changed.notify_all();
    }
    bool waitForOne() {
        UniqueLock lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(1), [&] { return !texts.empty(); });
    }
    Mutex mutex;
    ConditionVariable changed;
    std::vector<std::string> texts;
};

}  // namespace sonnarius::fixtures
