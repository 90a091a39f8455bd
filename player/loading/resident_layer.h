#pragma once
#include <filesystem>

#include "player/loading/sample_data.h"

namespace sonnarius::loading {

// A layer held resident as float frames: a plain WAV file through readWavV01, a container entry or
// a WAX file through the same checks with its audio decrypted (the WAX form needs
// sampleformat=wax, else "WAX source without sampleformat=wax").
SampleData readResidentLayer(const std::filesystem::path& path, bool isMain);

}  // namespace sonnarius::loading
