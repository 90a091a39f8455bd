/*
 * Answers the wizard's questions by passing them to the device, drive and platform helpers;
 * nothing is kept between calls, so each answer is the machine's state at that moment.
 */
#include "launcher/app/machine.h"

#include "launcher/app/audio_devices.h"
#include "platform/jack_client.h"
#include "platform/thread_priority.h"

namespace sonnarius::app {

std::vector<procedure::AudioDevice> ThisMachine::audioDevices() { return listAudioDevices(); }
std::vector<DriveEntry> ThisMachine::drives() { return listFixedDrives(); }

procedure::RealtimeState ThisMachine::probeRealtime(const procedure::AudioDevice* device) {
    procedure::RealtimeState state;
    state.threadsAllowed = platform::realtimeSchedulingAllowed();
    if (device != nullptr && device->api == procedure::kApiDriver) {
        const platform::JackOpenResult opened = platform::JackClient::open("SonnariusPerfTest-probe");
        // Set only when a client opened: a server that cannot be asked leaves the field as
        // constructed.
        if (opened.client) state.jackServerRealtime = opened.client->serverRealtime();
    }
    return state;
}

std::uint32_t ThisMachine::serverPeriod(const procedure::AudioDevice* device) {
    // Tested before opening, so null is never dereferenced and other devices cost no JACK client.
    if (device == nullptr || device->api != procedure::kApiDriver) return 0;
    const platform::JackOpenResult opened = platform::JackClient::open("SonnariusPerfTest-probe");
    return opened.client ? opened.client->bufferSize() : 0;
}

}  // namespace sonnarius::app
