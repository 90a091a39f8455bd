/*
 * Names a file's type from the type bits of its mode; permission bits play no part, and a mode
 * matches one test at most.
 */
#include "platform/file_kind.h"

#include <sys/stat.h>

namespace sonnarius::platform {

const char* fileKindText(unsigned mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a link";
    return "a special file";
}

}  // namespace sonnarius::platform
