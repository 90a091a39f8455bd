#include "platform/stream_or_file.h"
#include "common/shown_name.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/run_files.h"
#include "platform/system_error.h"
#include "platform/program_ending.h"

namespace sonnarius::platform {

namespace {

// Writes everything to an open pipe or terminal. A reader that went away is an error (EPIPE), never
// the end of the process: SIGPIPE is held back for the write, and one it raised is taken again.
int writeAll(int fd, std::string_view bytes, std::string_view name) {
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigemptyset(&pending);
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    int error = 0;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Opened without blocking: a reader that does not read is waited for until the program
        // is asked to end.
        if (n < 0 && errno == EAGAIN && waitUntilWritable(fd, name)) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (error == EPIPE && !pendingBefore) {
        const timespec none{};
        while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

}  // namespace

StreamTarget openStreamTarget(const std::filesystem::path& path, bool devices) {
    if (const int held = takeHeldOutput(path); held >= 0) return {held, {}};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    const bool device = S_ISCHR(st.st_mode) || (devices && S_ISBLK(st.st_mode));
    if (devices && S_ISSOCK(st.st_mode))
        return {-1, "cannot write " + shownName(path) + ": it is a socket, not a file, a FIFO or a device"};
    if (!S_ISFIFO(st.st_mode) && !device) return {};
    if (std::string refused = inputRefusal(path); !refused.empty()) return {-1, std::move(refused)};
    // Without waiting: a FIFO nobody reads would hold the open for ever.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENXIO && S_ISFIFO(st.st_mode)) return {-1, "cannot write " + shownName(path) + ": no program reads this FIFO"};
        return {-1, "cannot write " + shownName(path) + ": " + systemErrorWords(err)};
    }
    // What was opened decides: for a text, a character device other than a terminal is no place,
    // and is refused by name as a replacement refuses it.
    if (!devices && (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && ::isatty(fd) == 1)))) {
        ::close(fd);
        return {};
    }
    noteOutput(path);
    return {fd, {}};
}

std::string writeFileOrStream(const std::filesystem::path& path, std::string_view bytes, NewFileAccess access) {
    StreamTarget stream = openStreamTarget(path, false);
    if (!stream.error.empty()) return stream.error;
    if (stream.descriptor < 0) return writeFileAtomically(path, bytes, access);
    const int fd = stream.descriptor;
    int error = writeAll(fd, bytes, path.native());
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error == EPIPE) return "cannot write " + shownName(path) + ": the program reading it ended first";
    if (error == EAGAIN)
        return "cannot write " + shownName(path) + ": the program reading it took nothing since this program was asked to end";
    if (error != 0) return "cannot write " + shownName(path) + ": " + systemErrorWords(error);
    return {};
}

}  // namespace sonnarius::platform
