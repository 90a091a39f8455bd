#include "player/loading/resident_layer.h"
#include "common/shown_name.h"

#include <new>
#include <stdexcept>

#include "platform/hmac_sha256.h"
#include "platform/random_access_file.h"
#include "player/base/memory_ran_out.h"
#include "player/pages/source_data.h"
#include "player/samples/riff_wave.h"
#include "player/samples/sample_reader.h"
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
        if (auto entry = data->containerEntry(path, isMain, true, samples::kStreamedWords)) {
            if (!entry->reader || entry->reader->dataSize() != entry->dataSize)
                throw std::runtime_error("Container sample length mismatch: " + name);
            WipedImage image;
            // Reserved once: no reallocation leaves plaintext behind in freed memory.
            const std::uint64_t imageBytes = entry->header.size() + entry->dataSize + entry->trailer.size();
            try {
                image.bytes.reserve(imageBytes);
            } catch (const std::bad_alloc&) {
                throw base::MemoryRanOut("the image of the container entry " + name, imageBytes);
            }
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
    // The file the reader opened, read once more for its chunks around the audio.
    platform::RandomAccessFile in;
    if (!in.open(path, platform::RandomAccessFile::Mode::buffered))
        throw std::runtime_error("cannot open: " + name + " (" + samples::openFailureText(in) + ")");
    if (const samples::SampleReader* opened = reader->sampleReader(); opened != nullptr) opened->checkReopened(in);
    std::uint64_t fileSize = 0;
    if (!in.size(fileSize)) throw std::runtime_error("cannot read " + name);
    const std::uint64_t at = reader->dataOffset(), size = reader->dataSize();
    if (at > fileSize || size > fileSize - at) throw std::runtime_error("WAX data chunk mismatch");
    WipedImage image;
    base::resizeOrRanOut(image.bytes, fileSize, [&] { return "the image of the WAX file " + name; });
    // The ciphertext is not read: the reader puts the plain audio in its place.
    if (!in.readAt(0, image.bytes.data(), at) ||
        (fileSize > at + size && !in.readAt(at + size, image.bytes.data() + at + size, fileSize - at - size)))
        throw std::runtime_error("cannot read " + name);
    reader->readRange(0, size, image.bytes.data() + at);
    return samples::readWavV01Image(image.bytes, name);
}

}  // namespace sonnarius::loading
