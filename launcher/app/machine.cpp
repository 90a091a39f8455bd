#include "launcher/app/machine.h"

#include "launcher/app/audio_devices.h"

namespace sonnarius::app {

std::vector<procedure::AudioDevice> ThisMachine::audioDevices() { return listAudioDevices(); }
std::vector<DriveEntry> ThisMachine::drives() { return listFixedDrives(); }

}  // namespace sonnarius::app
