// A stand-in for the C library's questions to a file system (its free space, its kind) that never
// return, as the kernel's do for a network share whose server is gone. Preloaded (LD_PRELOAD) into
// a program under test, it takes the place of statvfs and statfs; every other function stays the
// library's. With SONNARIUS_HANGING_DRIVE set, only that folder and the paths inside it are held
// (the share), and every other question is answered by the kernel (the system's libraries ask at
// their start too); without, every question is held.
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// The share itself, or a path inside it.
bool held(const char* path) {
    const char* share = std::getenv("SONNARIUS_HANGING_DRIVE");
    if (share == nullptr || *share == '\0') return true;
    if (path == nullptr) return false;
    const std::size_t length = std::strlen(share);
    return std::strncmp(path, share, length) == 0 &&
           (path[length] == '\0' || (path[length] == '/' && share[length - 1] != '/'));
}

[[noreturn]] void holdForGood() {
    // Where SONNARIUS_HELD_CALL_MARK names a file, it is made as the wait begins, so that a test
    // knows the program is inside.
    if (const char* mark = std::getenv("SONNARIUS_HELD_CALL_MARK"); mark != nullptr && *mark != '\0') {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    // The program's termination signals are blocked in this thread, so no signal ends the pause.
    for (;;) ::pause();
}

int kernelStatfs(const char* path, struct statfs* out) { return static_cast<int>(::syscall(SYS_statfs, path, out)); }

}  // namespace

extern "C" int statfs(const char* path, struct statfs* out) noexcept {
    if (held(path)) holdForGood();
    return kernelStatfs(path, out);
}

extern "C" int statfs64(const char* path, struct statfs64* out) noexcept {
    return statfs(path, reinterpret_cast<struct statfs*>(out));
}

extern "C" int statvfs(const char* path, struct statvfs* out) noexcept {
    if (held(path)) holdForGood();
    struct statfs kernel {};
    if (kernelStatfs(path, &kernel) != 0) return -1;
    std::memset(out, 0, sizeof *out);
    out->f_bsize = static_cast<unsigned long>(kernel.f_bsize);
    out->f_frsize = static_cast<unsigned long>(kernel.f_frsize != 0 ? kernel.f_frsize : kernel.f_bsize);
    out->f_blocks = kernel.f_blocks;
    out->f_bfree = kernel.f_bfree;
    out->f_bavail = kernel.f_bavail;
    out->f_files = kernel.f_files;
    out->f_ffree = kernel.f_ffree;
    out->f_favail = kernel.f_ffree;
    out->f_namemax = static_cast<unsigned long>(kernel.f_namelen);
    return 0;
}

extern "C" int statvfs64(const char* path, struct statvfs64* out) noexcept {
    return statvfs(path, reinterpret_cast<struct statvfs*>(out));
}
