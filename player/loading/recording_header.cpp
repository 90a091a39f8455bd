#include "player/loading/recording_header.h"

#include <stdexcept>

#include "common/container_format.h"
#include "platform/random_access_file.h"
#include "player/samples/container_registry.h"

namespace sonnarius::loading {

namespace {

// The file's bytes as the RIFF reader asks for them, within the file.
class FileBytes final : public samples::RiffBytes {
public:
    FileBytes(const platform::RandomAccessFile& file, std::uint64_t size) : file_(file), size_(size) {}
    bool read(std::uint64_t offset, std::uint64_t length, std::uint8_t* out) override {
        if (offset > size_ || length > size_ - offset) return false;
        return length == 0 || file_.readAt(offset, out, length);
    }

private:
    const platform::RandomAccessFile& file_;
    std::uint64_t size_;
};

}  // namespace

std::optional<samples::RiffWaveInfo> readRecordingHeader(const std::filesystem::path& path) {
    try {
        if (const ContainerEntry* entry = samples::findContainerEntry(path)) {
            const auto metadata = parseSampleMetadata(entry->extra.data(), entry->extra.size());
            if (!metadata) return std::nullopt;
            return samples::parseRiffWave(*metadata);
        }
        platform::RandomAccessFile file;
        std::uint64_t size = 0;
        // Opening refuses a FIFO or a device without waiting on it.
        if (!file.open(path, platform::RandomAccessFile::Mode::buffered) || !file.size(size)) return std::nullopt;
        FileBytes bytes(file, size);
        return samples::parseRiffWave(bytes);
    } catch (const std::runtime_error&) {
        return std::nullopt;  // a malformed header: the load names it
    }
}

}  // namespace sonnarius::loading
