#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"

// Output a user may send to a file or straight on: to another program through a pipe (a FIFO, or
// "/dev/stdout" when standard output is one) or to the terminal. A file is replaced whole, as
// writeFileAtomically does; a pipe or a terminal cannot be replaced and is written as it is. Any
// thread; the thread must not rely on taking SIGPIPE (a reader that went away is an error here).
namespace sonnarius::platform {

// What a writer that writes a pipe or a device as it is finds at `path`: the descriptor the
// start's check of the output opened and held for it (platform/output_target.h), else one opened
// now for writing without waiting; -1 and no error where there is none of these (nothing there, a
// regular file, a folder: the replacement's rules decide); or why it cannot be written, naming
// the path: "cannot write /tmp/fifo: no program reads this FIFO". With `devices` (a recording)
// every device and a FIFO are written as they are and a socket is refused; without (a text) a FIFO
// or a terminal, and another device is left to the replacement, which refuses it. A path that is
// one of the run's inputs is refused (inputRefusal).
struct StreamTarget {
    int descriptor = -1;
    std::string error;
};
StreamTarget openStreamTarget(const std::filesystem::path& path, bool devices);

// Writes `bytes` to `path`: a pipe or a terminal in its place (after links) gets them as they are,
// every other path is replaced (writeFileAtomically, new files made with `access`), and whatever
// else stands there (a folder, a socket, another device) is refused by name. A FIFO that no program
// reads is refused rather than waited on. The empty string on success, else what failed, naming
// the path: "cannot write /tmp/fifo: no program reads this FIFO".
std::string writeFileOrStream(const std::filesystem::path& path, std::string_view bytes,
                              NewFileAccess access = NewFileAccess::Shared);

}  // namespace sonnarius::platform
