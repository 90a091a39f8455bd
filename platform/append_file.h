#pragma once
#include <filesystem>
#include <string_view>

namespace sonnarius::platform {

// Appends the bytes to the file (created when missing) with one append-mode descriptor that is
// closed again at once, so that a line written in one call never interleaves with lines of other
// writers of the same file. False when the file cannot be opened or written.
bool appendToFile(const std::filesystem::path& file, std::string_view bytes);

// Same for a plain C path, without allocating; for the terminate handler.
bool appendToFile(const char* file, std::string_view bytes);

}  // namespace sonnarius::platform
