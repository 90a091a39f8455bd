/*
 * Converts band profiles and phase records between their in-memory form and a byte table made of a
 * header with magic and count, followed by named records. The parsers build into a local container
 * and move it to the caller only after the last record ends exactly at the end of the data, so a
 * table that fails halfway leaves no partial result.
 */
#include "player/samples/sample_tables.h"

#include <limits>

#include "common/table_frame.h"

namespace sonnarius::samples {

bool parseBandTable(const std::uint8_t* bytes, std::size_t size, std::map<std::string, BandProfile>& out) {
    ByteCursor in(bytes, size);
    std::uint32_t count = 0;
    if (!readTableHeader(in, kBandTableMagic, count)) return false;
    std::map<std::string, BandProfile> profiles;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        BandProfile p;
        if (!readTableName(in, name) || !in.u8(p.mask)) return false;
        // Only slots whose mask bit is set are stored, in ascending bit order. A mask of 5 is
        // followed by 50 bytes, for slots 0 and 2, while slots 1 and 3 keep their zeros.
        for (int bit = 0; bit < 4; ++bit) {
            if ((p.mask & (1u << bit)) == 0) continue;
            const std::uint8_t* slot = nullptr;
            if (!in.bytes(25, slot)) return false;
            std::copy(slot, slot + 25, p.slots[bit].begin());
        }
        // A name that occurs twice keeps its last profile.
        profiles[std::move(name)] = p;
    }
    if (!in.atEnd()) return false;
    out = std::move(profiles);
    return true;
}

std::vector<std::uint8_t> serializeBandProfiles(const std::map<std::string, BandProfile>& profiles) {
    std::vector<std::uint8_t> out;
    writeTableHeader(out, kBandTableMagic, static_cast<std::uint32_t>(profiles.size()));
    ByteWriter w(out);
    // The map iterates in name order, so equal profiles serialize to equal bytes. The mask tests
    // must mirror those in parseBandTable, or every later field would be read from the wrong
    // place.
    for (const auto& [name, p] : profiles) {
        writeTableName(out, name);
        w.u8(p.mask);
        for (int bit = 0; bit < 4; ++bit)
            if ((p.mask & (1u << bit)) != 0) w.bytes(p.slots[bit].data(), 25);
    }
    return out;
}

bool parsePhaseTable(const std::uint8_t* bytes, std::size_t size, std::vector<NamedPhaseRecord>& out) {
    ByteCursor in(bytes, size);
    std::uint32_t count = 0;
    if (!readTableHeader(in, kPhaseTableMagic, count)) return false;
    std::vector<NamedPhaseRecord> records;
    for (std::uint32_t i = 0; i < count; ++i) {
        NamedPhaseRecord r;
        // The maximum as limit puts no cap of its own on the point count.
        if (!readTableName(in, r.name) || !readPhaseRecord(in, r.record, std::numeric_limits<std::uint32_t>::max()))
            return false;
        // Unlike the band table, this keeps duplicate names, and the order of the file.
        records.push_back(std::move(r));
    }
    if (!in.atEnd()) return false;
    out = std::move(records);
    return true;
}

std::vector<std::uint8_t> serializePhaseTable(const std::map<std::string, PhaseRecord>& records) {
    std::vector<std::uint8_t> out;
    writeTableHeader(out, kPhaseTableMagic, static_cast<std::uint32_t>(records.size()));
    for (const auto& [name, record] : records) {
        writeTableName(out, name);
        writePhaseRecord(out, record);
    }
    return out;
}

}  // namespace sonnarius::samples
