#pragma once
#include <filesystem>
#include <string>

#include "gui/pixels.h"

// Uncompressed 32-bit BMP files of captured windows: a 14-byte file header, a 40-byte info header
// with a positive height (rows from the bottom up), then blue, green, red and an unused byte per
// pixel, all little-endian. Any thread.
namespace sonnarius::gui {

// The whole file: 54 + width × height × 4 bytes.
std::string bmpFileBytes(const Pixels& image);

// Creates or replaces `path` (a failed write leaves an earlier file as it was); the empty string on
// success, else the reason naming the file, the failure reported as the run's output that failed
// ("screenshot <path>").
std::string writeBmpFile(const std::filesystem::path& path, const Pixels& image);

}  // namespace sonnarius::gui
