#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "common/container_format.h"
#include "common/mutex.h"
#include "common/snc2_tables.h"
#include "player/samples/sample_reader.h"

// The resident loader of SNPCM02 container entries: raw PCM24 or "P2S1"-coded, always
// counter-mode encrypted; coded payloads stay encrypted in memory and are decoded per read.
namespace sonnarius::samples {

// Reads the whole stored bytes of the entry being loaded; false when the read fails.
using ReadStoredEntry = std::function<bool(std::vector<std::uint8_t>& stored)>;

// Throws std::runtime_error naming the entry: "container read failed: ", "container entry digest
// mismatch: ", "short SNPCM02 entry: ", "unknown SNPCM02 entry version: ", "truncated SNPCM02
// entry: ", "SNPCM02 entry of 4 GiB or more: ", "corrupt SNPCM02 entry tables: ", and those of the
// re-encrypted form.
std::unique_ptr<SampleReader> loadContainerEntry(const ContainerEntry& entry, const ReadStoredEntry& read,
                                                 const SampleKey& key);

class ContainerFile;
// The same over an open container's shared handle.
std::unique_ptr<SampleReader> loadContainerEntry(const ContainerFile& file, const ContainerEntry& entry,
                                                 const SampleKey& key);

// Coded container entries loaded once and shared by every reader of the same stored bytes
// (containershare=1), keyed by the entry's file offset; the payload is shared, the tables copied.
// The installed SampleReading holds the table (sharedCodedEntries(), installed_reading.h).
struct SharedCodedEntries {
    Mutex mutex;
    std::map<std::uint64_t, Snc2Tables> tables;
};

// Empties the installed table.
void clearSharedEntries();

}  // namespace sonnarius::samples
