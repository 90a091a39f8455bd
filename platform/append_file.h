#pragma once
#include <filesystem>
#include <string_view>

namespace sonnarius::platform {

// Appends the bytes to the file (created when missing) with one append-mode descriptor that is
// closed again at once, so that a line written in one call never interleaves with lines of other
// writers of the same file. A pipe in the file's place whose reader is slow is waited for as every
// output waits (until the program is asked to end); a FIFO nobody reads fails the line. A file
// that is one of the run's inputs is refused (platform/run_files.h, looked at for its first line;
// errno EPERM). False when the file cannot be opened or written (errno says why); a line written
// leaves errno as it was. Not on a real-time thread: a line may wait.
bool appendToFile(const std::filesystem::path& file, std::string_view bytes);

// Same for a plain C path, without allocating, checking or waiting; for the terminate handler.
bool appendToFile(const char* file, std::string_view bytes);

}  // namespace sonnarius::platform
