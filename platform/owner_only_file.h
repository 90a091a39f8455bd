#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

// Reading a small secret from a file that only its owner may read (a content key handed over
// without the command line, where every local user could see it).
namespace sonnarius::platform {

enum class OwnerOnlyRead { ok, cannotOpen, notPrivate, tooLarge, readFailed };

// Reads at most `limit` bytes of `path` into `text`. Refused without reading when the path is a
// link or not a regular file, or when the file belongs to another user or grants any access to
// its group or to others (anything beyond mode 0600/0400). A file read is an input of the run.
OwnerOnlyRead readOwnerOnlyFile(const std::filesystem::path& path, std::size_t limit, std::string& text);

}  // namespace sonnarius::platform
