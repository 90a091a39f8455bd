#include "player/program/audio_memory.h"

#include "platform/memory_lock.h"

namespace sonnarius::program {

std::string prepareAudioMemory(engine::block::VoiceEngine& engine) {
    const platform::MemoryLockResult lock = platform::lockProcessMemory();
    const std::uint32_t slots = engine.prepareVoiceMemory();
    return lock.text + "; memory of the first " + std::to_string(slots) + " voice slots written ahead of use";
}

}  // namespace sonnarius::program
