/*
 * Builds a BMP file in memory, byte by byte through little-endian helpers, then hands the finished
 * string to the platform's output writer, whose result it returns.
 */
#include "gui/bmp_file.h"

#include <cstdint>

#include "platform/output_failures.h"

namespace sonnarius::gui {
namespace {

void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string bmpFileBytes(const Pixels& image) {
    // A negative width or height counts as 0, which leaves a file of the 54 header bytes alone.
    const std::uint32_t width = image.width > 0 ? static_cast<std::uint32_t>(image.width) : 0;
    const std::uint32_t height = image.height > 0 ? static_cast<std::uint32_t>(image.height) : 0;
    const std::uint32_t pixelBytes = width * height * 4;
    std::string out;
    out.reserve(54 + pixelBytes);
    out += "BM";
    // A 2 x 1 image gives 54 + 8 = 62.
    put32(out, 54 + pixelBytes);
    put16(out, 0);
    put16(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, width);
    put32(out, height);  // positive: the first row stored is the bottom one
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);  // no compression
    put32(out, 0);  // image size may be 0 when uncompressed
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    // Testing before decrementing lets the unsigned row reach 0 and stop there. Four-byte pixels
    // need no padding at the row ends.
    for (std::uint32_t row = height; row-- > 0;) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t rgb = image.at(static_cast<int>(x), static_cast<int>(row));
            // 0x112233 is stored as 33 22 11 00.
            out += static_cast<char>(rgb & 0xFF);
            out += static_cast<char>((rgb >> 8) & 0xFF);
            out += static_cast<char>((rgb >> 16) & 0xFF);
            out += '\0';
        }
    }
    return out;
}

std::string writeBmpFile(const std::filesystem::path& path, const Pixels& image) {
    return platform::writeOutputFile("screenshot", path, bmpFileBytes(image));
}

}  // namespace sonnarius::gui
