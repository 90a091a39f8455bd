#pragma once

namespace sonnarius::platform {

// What a file of this mode (st_mode) is, as a message names it: "a regular file", "a folder",
// "a FIFO", "a character device", "a block device", "a socket", "a link", else "a special file".
const char* fileKindText(unsigned mode);

}  // namespace sonnarius::platform
