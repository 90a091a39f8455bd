/*
 * Walks a raw SMBIOS table structure by structure and sums up its memory devices (type 17):
 * modules fitted, lowest speed, first known type code. Older tables have shorter structures, so
 * each field is read only where the formatted length covers it.
 */
#include "launcher/app/smbios_memory.h"

namespace sonnarius::app {
namespace {

// Built byte by byte, little-endian, so alignment does not matter.
std::uint32_t word(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t dword(const std::uint8_t* p) { return word(p) | (word(p + 2) << 16); }

// The size in MiB of a memory device structure (0: no module in that slot).
std::uint32_t moduleSize(const std::uint8_t* s, std::uint32_t formatted) {
    const std::uint32_t size = word(s + 12);
    // 0x7FFF sends the reader to the 32-bit size at offset 28.
    if (size == 0x7FFF) return formatted >= 32 ? (dword(s + 28) & 0x7FFFFFFFu) : 0;
    if (size == 0 || size == 0xFFFF) return 0;
    if ((size & 0x8000u) != 0) return (size & 0x7FFFu) / 1024;  // kilobyte granularity
    return size;
}

// Prefers the configured speed, then the rated one; 0xFFFF refers to a 32-bit field further on. 0
// means unknown.
std::uint32_t moduleSpeed(const std::uint8_t* s, std::uint32_t formatted) {
    std::uint32_t speed = 0;
    if (formatted >= 34) {
        speed = word(s + 32);  // configured speed
        if (speed == 0xFFFF) speed = formatted >= 92 ? dword(s + 88) : 0;
    }
    if (speed == 0 && formatted >= 23) {
        speed = word(s + 21);
        if (speed == 0xFFFF) speed = formatted >= 88 ? dword(s + 84) : 0;
    }
    return speed;
}

}  // namespace

SmbiosMemory parseSmbiosMemory(const std::uint8_t* bytes, std::size_t length) {
    SmbiosMemory out;
    std::size_t pos = 0;
    while (pos + 4 <= length) {
        const std::uint8_t* s = bytes + pos;
        const std::uint32_t type = s[0];
        const std::uint32_t formatted = s[1];
        // A length under 4 or past the buffer ends the walk, keeping what was found.
        if (formatted < 4 || pos + formatted > length || type == 127) break;
        if (type == 17 && formatted > 20) {
            const std::uint32_t size = moduleSize(s, formatted);
            if (size > 0) {
                ++out.modules;
                const std::uint32_t speed = moduleSpeed(s, formatted);
                // The slowest module sets the speed: 3200 and 2666 give 2666.
                if (speed > 0 && (!out.speedMts || speed < *out.speedMts)) out.speedMts = speed;
                if (out.typeCode == 0) out.typeCode = s[18];
            }
        }
        // The structure's strings follow it, ended by two zero bytes.
        std::size_t next = pos + formatted;
        while (next + 1 < length && !(bytes[next] == 0 && bytes[next + 1] == 0)) ++next;
        pos = next + 2;
    }
    return out;
}

}  // namespace sonnarius::app
