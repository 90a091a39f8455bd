#pragma once
#include <string>

#include "player/engine/block/voice_engine.h"

// The audio path's memory, made ready before the output starts: the process's pages locked as they
// are touched where the system allows it, and the first voice slots' memory faulted in, so that
// neither an idle block nor the first notes of a piece wait for the kernel to supply a page.
// Audio worker thread.
namespace sonnarius::program {

// Returns the start log's line.
std::string prepareAudioMemory(engine::block::VoiceEngine& engine);

}  // namespace sonnarius::program
