#pragma once
#include <filesystem>
#include <string>

// A lock a process holds on a file for as long as it uses what the file guards (the folder a
// series writes): an flock, so the system lets go of it however the process ends. The holder
// writes its process id into the file, so that a process refused can name the one that holds it.
// One thread at a time per object.
namespace sonnarius::platform {

// The process id the holder of the lock file open at `descriptor` wrote into it ("pid=<id>"); 0
// when none is written.
int writtenLockHolder(int descriptor);

class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // The lock goes with the object: whoever owns it now holds it.
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;

    // Takes the lock on `file` without waiting: the file is created (0600) when missing, never
    // opened through a link, and must be a regular file. False when another holds it (`holder` is
    // its process id, 0 when it has not written it yet) or it cannot be taken (`error` says why,
    // naming the file).
    bool acquire(const std::filesystem::path& file);
    bool held() const { return fd_ >= 0; }
    int holder() const { return holder_; }
    const std::string& error() const { return error_; }
    // Lets go of the lock; the file stays.
    void release();
    // Removes the file while the lock is still held, then lets go of it: a lock file that only
    // guards something for a while (a drive's tests) does not stay behind. Another process that
    // opened the file meanwhile finds it gone once it has the lock and takes a fresh one.
    void releaseAndRemove();

private:
    // Holds `fd`, locked, as the lock of `file`; writes this process's id into it.
    bool take(int fd, const std::filesystem::path& file);
    int fd_ = -1;
    std::filesystem::path file_;
    int holder_ = 0;
    std::string error_;
};

}  // namespace sonnarius::platform
