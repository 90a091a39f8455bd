/*
 * Reads and writes the header and record names that the binary tables share; the readers report
 * bad input by returning false, the name writer by throwing.
 */
#include "common/table_frame.h"

#include <cstring>
#include <stdexcept>

namespace sonnarius {

bool readTableHeader(ByteCursor& in, std::string_view magic, std::uint32_t& count) {
    const std::uint8_t* m = nullptr;
    // The size test comes first, as memcmp reads 8 bytes of `magic`.
    if (magic.size() != 8 || !in.bytes(8, m) || std::memcmp(m, magic.data(), 8) != 0) return false;
    return in.u32(count);
}

bool readTableName(ByteCursor& in, std::string& name) {
    std::uint32_t length = 0;
    const std::uint8_t* bytes = nullptr;
    // The limit is tested before the bytes are taken; `name` changes only on success, and may be
    // empty.
    if (!in.u32(length) || length > kTableNameLimit || !in.bytes(length, bytes)) return false;
    name.assign(reinterpret_cast<const char*>(bytes), length);
    return true;
}

void writeTableHeader(std::vector<std::uint8_t>& out, std::string_view magic, std::uint32_t count) {
    ByteWriter w(out);
    w.bytes(magic.data(), magic.size());
    w.u32(count);
}

void writeTableName(std::vector<std::uint8_t>& out, const std::string& name) {
    // Tested before writing, so a throw leaves `out` unchanged; exactly 4096 bytes pass.
    if (name.size() > kTableNameLimit) throw std::length_error("table name longer than 4096 bytes");
    ByteWriter w(out);
    w.u32(static_cast<std::uint32_t>(name.size()));
    w.text(name);
}

}  // namespace sonnarius
