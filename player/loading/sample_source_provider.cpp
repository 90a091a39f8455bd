/*
 * Supplies the page cache with audio bytes from two origins, entries of the mounted container and
 * WAX files, both behind one SampleReaderSourceData that owns its reader. For a container entry
 * the stored metadata is parsed first, so format, loops and cue are known before a reader is
 * chosen. The provider remembers the one cache it is wired into, and that cache must outlive the
 * wiring because unwire() reaches through the pointer.
 */
#include "player/loading/sample_source_provider.h"
#include "common/shown_name.h"

#include <stdexcept>

#include "player/pages/page_cache.h"
#include "player/samples/container_entry.h"
#include "player/samples/container_entry_stream.h"
#include "player/samples/container_registry.h"
#include "player/samples/riff_wave.h"

namespace sonnarius::loading {

void SampleReaderSourceData::readRange(std::uint64_t offset, std::uint64_t len, std::uint8_t* out) {
    const samples::SampleReader& r = *reader_;
    // Comparing len with what is left after offset avoids a sum that could wrap: with 100 audio
    // bytes, offset 90 and len 20 throws since 20 > 10, while offset 100 with len 0 passes.
    if (offset > r.audioSize || len > r.audioSize - offset) throw std::runtime_error("WAX range outside audio");
    if (r.residentCtr)
        r.decryptCtrRange(offset, out, static_cast<std::size_t>(len));
    else
        r.readRange(offset, out, static_cast<std::size_t>(len));
}

std::optional<snstream::ContainerSourceData> openContainerSourceData(const std::filesystem::path& path, bool isMain,
                                                                     bool keepEntryResident,
                                                                     const samples::RiffWords& words) {
    const ContainerEntry* entry = samples::findContainerEntry(path);
    if (entry == nullptr) return std::nullopt;
    const samples::ContainerRegistry& registry = samples::containerRegistry();
    const auto metadata = parseSampleMetadata(entry->extra.data(), entry->extra.size());
    if (!metadata) throw std::runtime_error("Invalid container sample metadata: " + shownName(path));
    const samples::RiffWaveInfo info = samples::parseRiffWave(*metadata, shownName(path), words);
    snstream::ContainerSourceData data;
    data.formatTag = info.formatTag;
    data.channels = info.channels;
    data.rate = info.sampleRate;
    data.bits = info.bitsPerSample;
    data.pitch = info.pitch;
    data.loops = info.loops;
    data.cue = info.cueFrame;
    data.dataSize = metadata->audioBytes;
    data.header = metadata->header;
    data.trailer = metadata->trailer;
    std::unique_ptr<samples::SampleReader> reader;
    // Streaming needs the global switch on and a caller that does not ask for a resident entry; a
    // null result from the stream opener also ends in the whole load below.
    if (snstream::chunkStreamingActive().load() != 0 && !keepEntryResident)
        reader = samples::openContainerEntryStream(*registry.file, *entry, registry.key, isMain, info.loops,
                                                   info.cueFrame, info.sampleRate);
    // Without chunk streaming the entry is held whole.
    if (!reader) reader = samples::loadContainerEntry(*registry.file, *entry, registry.key);
    data.reader = std::make_unique<SampleReaderSourceData>(std::move(reader));
    return data;
}

std::optional<snstream::ContainerSourceData> SampleSourceProvider::containerEntry(const std::filesystem::path& path,
                                                                                  bool isMain, bool keepEntryResident,
                                                                                  const samples::RiffWords& words) {
    return openContainerSourceData(path, isMain, keepEntryResident, words);
}

std::unique_ptr<snstream::SourceDataReader> SampleSourceProvider::waxReader(const std::filesystem::path& path) {
    return std::make_unique<SampleReaderSourceData>(std::make_unique<samples::SampleReader>(path, waxKey_));
}

void SampleSourceProvider::wireInto(snstream::PageCache& cache) {
    // Only one cache is remembered, so the former one must let go of this provider before wiredTo_
    // is overwritten.
    unwire();
    cache.setSourceDataProvider(this);
    wiredTo_ = &cache;
}

void SampleSourceProvider::unwire() {
    if (wiredTo_ == nullptr) return;
    snstream::SourceDataProvider* self = this;
    // The exchange clears the slot only while it still holds this provider, so one installed later
    // stays. A failed exchange writes the slot's value into self, hence the local copy.
    wiredTo_->hooks.dataProvider.compare_exchange_strong(self, nullptr);
    wiredTo_ = nullptr;
}

}  // namespace sonnarius::loading
