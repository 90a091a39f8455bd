/*
 * Converts between a map of names to floats and its binary table, a header with a record count
 * followed by name and value pairs.
 */
#include "common/quality_table.h"

#include <cmath>

#include "common/table_frame.h"

namespace sonnarius {

bool parseQualityTable(const std::uint8_t* bytes, std::size_t size, std::map<std::string, float>& out) {
    ByteCursor in(bytes, size);
    std::uint32_t count = 0;
    if (!readTableHeader(in, kQualityTableMagic, count)) return false;
    // Records collect here first, so a failure in a late one leaves the caller's map as it was.
    std::map<std::string, float> values;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        float value = 0;
        if (!readTableName(in, name) || !in.f32(value) || !std::isfinite(value)) return false;
        values[std::move(name)] = value;
    }
    // Bytes left after the counted records make the whole table invalid.
    if (!in.atEnd()) return false;
    out = std::move(values);
    return true;
}

std::vector<std::uint8_t> serializeQualityTable(const std::map<std::string, float>& values) {
    std::vector<std::uint8_t> out;
    writeTableHeader(out, kQualityTableMagic, static_cast<std::uint32_t>(values.size()));
    ByteWriter w(out);
    for (const auto& [name, value] : values) {
        writeTableName(out, name);
        w.f32(value);
    }
    return out;
}

}  // namespace sonnarius
