// A stand-in for the C library's questions to a file system (its free space, its kind) that never
// return, as the kernel's do for a network share whose server is gone. Preloaded (LD_PRELOAD) into
// a program under test, it takes the place of statvfs and statfs; every other function stays the
// library's.
#include <unistd.h>

// Declared here, not through the system's headers, which declare them as functions that throw
// nothing and keep them from being defined again.
struct statvfs;
struct statvfs64;
struct statfs;
struct statfs64;

namespace {

[[noreturn]] void holdForGood() {
    // The program's termination signals are blocked in this thread, so no signal ends the pause.
    for (;;) ::pause();
}

}  // namespace

extern "C" int statvfs(const char*, struct statvfs*) { holdForGood(); }
extern "C" int statvfs64(const char*, struct statvfs64*) { holdForGood(); }
extern "C" int statfs(const char*, struct statfs*) { holdForGood(); }
extern "C" int statfs64(const char*, struct statfs64*) { holdForGood(); }
