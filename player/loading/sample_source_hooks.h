#pragma once
#include <filesystem>
#include <memory>
#include <optional>

#include "player/samples/sample_reader.h"
#include "player/pages/source_data.h"

// The Source hooks of the player: container entries of the mounted container and WAX files read
// through SampleReader. The player's entry and sntool install them before samples load.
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

private:
    std::unique_ptr<samples::SampleReader> reader_;
};

// The container entry of a path in the mounted container, or nullopt when nothing is mounted or
// the container does not hold the path. Throws "Invalid container sample metadata: " + path, the
// header parser's texts and the entry loader's texts.
std::optional<snstream::ContainerSourceData> openContainerSourceData(const std::filesystem::path& path, bool isMain,
                                                           bool keepEntryResident);

struct SampleSourceSetup {
    samples::SampleKey waxKey{};            // the process's sample key, for WAX files outside the container
    bool sampleFormatWax = false;  // sampleformat=wax
    bool waxHeader = true;         // waxheader=
    bool waxReader = true;         // waxreader=
};

// Fills the container and WAX slots of sourceHooks() and the WAX switches; the startup-cache
// slots are left as they are.
void installSampleSourceHooks(const SampleSourceSetup& setup);
// Empties the container and WAX slots again.
void clearSampleSourceHooks();

}  // namespace sonnarius::loading
