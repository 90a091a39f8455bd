#include "player/loading/recording_header.h"

#include <stdexcept>

#include "common/container_format.h"
#include "platform/random_access_file.h"
#include "player/samples/container_registry.h"

namespace sonnarius::loading {

std::optional<samples::RiffWaveInfo> readRecordingHeader(const std::filesystem::path& path) {
    try {
        if (const ContainerEntry* entry = samples::findContainerEntry(path)) {
            const auto metadata = parseSampleMetadata(entry->extra.data(), entry->extra.size());
            if (!metadata) return std::nullopt;
            return samples::parseRiffWave(*metadata, path.string(), samples::kStreamedWords);
        }
        platform::RandomAccessFile file;
        // Opening refuses a FIFO or a device without waiting on it.
        if (!file.open(path, platform::RandomAccessFile::Mode::buffered)) return std::nullopt;
        samples::FileRiffBytes bytes(file, path.string());
        return samples::parseRiffWave(bytes, path.string(), samples::kStreamedWords);
    } catch (const std::runtime_error&) {
        return std::nullopt;  // a malformed header: the load names it
    }
}

}  // namespace sonnarius::loading
