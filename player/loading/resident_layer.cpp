#include "player/loading/resident_layer.h"
#include "common/shown_name.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/hmac_sha256.h"
#include "player/pages/source_data.h"
#include "player/samples/wav_file.h"

namespace sonnarius::loading {
namespace {

// The plaintext image is scratch: wiped before it is freed, also when the parse throws.
struct WipedImage {
    std::vector<std::uint8_t> bytes;
    ~WipedImage() { wipeBytes(bytes.data(), bytes.size()); }
};

}  // namespace

SampleData readResidentLayer(const std::filesystem::path& path, bool isMain) {
    snstream::SourceHooks& hooks = snstream::sourceHooks();
    snstream::SourceDataProvider* const data = hooks.dataProvider.load();
    const std::string name = shownName(path);
    if (data) {
        if (auto entry = data->containerEntry(path, isMain, true)) {
            if (!entry->reader || entry->reader->dataSize() != entry->dataSize)
                throw std::runtime_error("Container sample length mismatch: " + name);
            WipedImage image;
            // Reserved once: no reallocation leaves plaintext behind in freed memory.
            image.bytes.reserve(entry->header.size() + entry->dataSize + entry->trailer.size());
            image.bytes = entry->header;
            const std::size_t audioAt = image.bytes.size();
            image.bytes.resize(audioAt + entry->dataSize);
            entry->reader->readRange(0, entry->dataSize, image.bytes.data() + audioAt);
            image.bytes.insert(image.bytes.end(), entry->trailer.begin(), entry->trailer.end());
            return samples::readWavV01Image(image.bytes, name);
        }
    }
    if (path.extension() != ".wax") return samples::readWavV01(path);
    // Read as a plain file, a WAX file would give its ciphertext as audio.
    if (!hooks.sampleFormatWax.load() || !data) throw std::runtime_error("WAX source without sampleformat=wax");
    const auto reader = data->waxReader(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open: " + name);
    WipedImage image;
    image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::uint64_t at = reader->dataOffset(), size = reader->dataSize();
    if (at > image.bytes.size() || size > image.bytes.size() - at) throw std::runtime_error("WAX data chunk mismatch");
    reader->readRange(0, size, image.bytes.data() + at);
    return samples::readWavV01Image(image.bytes, name);
}

}  // namespace sonnarius::loading
