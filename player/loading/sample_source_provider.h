#pragma once
#include <filesystem>
#include <memory>
#include <optional>

#include "player/pages/source_data.h"
#include "player/samples/sample_reader.h"

namespace sonnarius::snstream {
class PageCache;
}

// The Source data of the player: container entries of the mounted container and WAX files read
// through SampleReader (sample_source_hooks.h wires them into the PageCache).
namespace sonnarius::loading {

// A SampleReader seen as a Source's audio bytes.
class SampleReaderSourceData : public snstream::SourceDataReader {
public:
    explicit SampleReaderSourceData(std::unique_ptr<samples::SampleReader> reader) : reader_(std::move(reader)) {}
    std::uint64_t dataOffset() const override { return reader_->dataOffset; }
    std::uint64_t dataSize() const override { return reader_->audioSize; }
    // Counter-mode decryption of the resident copy when there is one, else the reader's range read.
    void readRange(std::uint64_t offset, std::uint64_t len, std::uint8_t* out) override;
    bool holdsCtrInMemory() const override { return reader_->residentCtr; }
    const samples::SampleReader& reader() const { return *reader_; }
    samples::SampleReader* sampleReader() override { return reader_.get(); }

private:
    std::unique_ptr<samples::SampleReader> reader_;
};

// The container entry of a path in the mounted container, or nullopt when nothing is mounted or
// the container does not hold the path. Throws "Invalid container sample metadata: " + path, the
// header parser's texts in `words` (the asking reader's) and the entry loader's texts.
std::optional<snstream::ContainerSourceData> openContainerSourceData(const std::filesystem::path& path, bool isMain,
                                                                     bool keepEntryResident,
                                                                     const samples::RiffWords& words);

// The loading layer's SourceDataProvider: the mounted container's entries and WAX files under
// the process's sample key. Held by SampleLoading.
class SampleSourceProvider : public snstream::SourceDataProvider {
public:
    std::optional<snstream::ContainerSourceData> containerEntry(const std::filesystem::path& path, bool isMain,
                                                                bool keepEntryResident,
                                                                const samples::RiffWords& words) override;
    std::unique_ptr<snstream::SourceDataReader> waxReader(const std::filesystem::path& path) override;

    void setWaxKey(const samples::SampleKey& key) { waxKey_ = key; }
    // Becomes the data provider of `cache`; unwire() takes it out again (when it is still there).
    void wireInto(snstream::PageCache& cache);
    void unwire();

private:
    samples::SampleKey waxKey_{};
    snstream::PageCache* wiredTo_ = nullptr;
};

}  // namespace sonnarius::loading
