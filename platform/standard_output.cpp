#include "platform/standard_output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio_ext.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

#include "platform/program_ending.h"

namespace sonnarius::platform {

namespace {

bool gOutputClosed = false;  // standard output was closed when the program started
// The guarded streams; made once and never destroyed, so that the flush of every stream at exit
// still finds them.
EndingSafeStream* gOut = nullptr;
EndingSafeStream* gErr = nullptr;

// C++'s standard streams over the guarded C streams, so that both kinds share one buffer and one
// order, as they did over C's own streams.
class CStreamBuffer final : public std::streambuf {
public:
    explicit CStreamBuffer(std::FILE* file) : file_(file) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        return std::fputc(traits_type::to_char_type(c), file_) == EOF ? traits_type::eof() : c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<std::size_t>(n), file_));
    }
    int sync() override { return std::fflush(file_) == 0 ? 0 : -1; }

private:
    std::FILE* file_;
};

}  // namespace

EndingSafeStream::EndingSafeStream(int fd, Buffering buffering) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        if (S_ISSOCK(st.st_mode)) {
            kind_ = Kind::socket;
        } else if (S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && ::isatty(fd) == 1)) {
            // A description of our own: without blocking, while the one shared with the shell and
            // the other programs of a pipeline keeps its mode. A pipe whose reader left cannot be
            // opened again; its writes fail as they would.
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            own_ = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            kind_ = own_ >= 0 ? Kind::own : Kind::polled;
        }
    }
    const cookie_io_functions_t functions{nullptr, &EndingSafeStream::writeOut, nullptr, nullptr};
    file_ = ::fopencookie(this, "w", functions);
    if (file_ == nullptr) return;
    if (buffering == Buffering::none) std::setvbuf(file_, nullptr, _IONBF, 0);
    else std::setvbuf(file_, nullptr, buffering == Buffering::line ? _IOLBF : _IOFBF, BUFSIZ);
}

EndingSafeStream::~EndingSafeStream() {
    if (file_ != nullptr) std::fclose(file_);
    if (own_ >= 0) ::close(own_);
}

ssize_t EndingSafeStream::put(const char* data, std::size_t size) {
    switch (kind_) {
        case Kind::own:
            return ::write(own_, data, size);
        case Kind::socket:
            return ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        case Kind::polled: {
            // Up to a pipe's atomic size once it takes a write: no more than that is sure not to wait.
            pollfd p{fd_, POLLOUT, 0};
            const int n = ::poll(&p, 1, 0);
            if (n < 0) return -1;
            if (n == 0) {
                errno = EAGAIN;
                return -1;
            }
            return ::write(fd_, data, std::min<std::size_t>(size, PIPE_BUF));
        }
        case Kind::plain:
            break;
    }
    return ::write(fd_, data, size);
}

ssize_t EndingSafeStream::writeOut(void* self, const char* data, std::size_t size) {
    auto& s = *static_cast<EndingSafeStream*>(self);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = s.put(data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            s.stalled_.store(false);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (!s.stalled_.load() && waitUntilWritable(s.own_ >= 0 ? s.own_ : s.fd_)) continue;
            // Asked to end, and the reader took nothing: the rest is left out and counted.
            s.stalled_.store(true);
            s.dropped_.fetch_add(size - done);
            return static_cast<ssize_t>(size);
        }
        // A reader that left, a full device, a closed descriptor: the stream's error.
        s.error_.store(n == 0 ? EIO : errno);
        if (n == 0) errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(size);
}

void EndingSafeStream::writeNow(std::string_view bytes) {
    const int saved = errno;
    if (put(bytes.data(), bytes.size()) < 0 && errno == EAGAIN) dropped_.fetch_add(bytes.size());
    errno = saved;
}

void guardStandardDescriptors() {
    // Ignored, not only blocked (as the JACK library blocks it in the threads it starts): a blocked
    // one stays pending, and at its default action would end the program once unblocked.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // Open returns the lowest free number, which is this one.
        const int placed = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (placed >= 0 && placed != fd) {
            ::dup2(placed, fd);
            ::close(placed);
        }
        if (fd == 1) gOutputClosed = true;
    }
    if (gOut != nullptr) return;
    std::fflush(stdout);
    std::fflush(stderr);
    gOut = new EndingSafeStream(1, ::isatty(1) == 1 ? EndingSafeStream::Buffering::line
                                                     : EndingSafeStream::Buffering::full);
    gErr = new EndingSafeStream(2, EndingSafeStream::Buffering::none);
    if (gOut->file() != nullptr) {
        stdout = gOut->file();
        std::cout.rdbuf(new CStreamBuffer(stdout));
    }
    if (gErr->file() != nullptr) {
        stderr = gErr->file();
        std::cerr.rdbuf(new CStreamBuffer(stderr));
        std::clog.rdbuf(new CStreamBuffer(stderr));
    }
}

std::uint64_t standardBytesNotWritten(int fd) {
    const EndingSafeStream* stream = fd == 1 ? gOut : fd == 2 ? gErr : nullptr;
    return stream != nullptr ? stream->droppedBytes() : 0;
}

void sayAtOnce(std::string_view line) {
    const std::string text = std::string(line) + "\n";
    if (gErr != nullptr) {
        gErr->writeNow(text);
        return;
    }
    // Unguarded (a test's process): only when the descriptor takes it now.
    pollfd p{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1) return;
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
}

std::string writeStandardOutputNow(std::string_view text) {
    const std::uint64_t droppedBefore = standardBytesNotWritten(1);
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    const int err = errno;
    if (gOutputClosed) return "it is closed";
    if (const std::uint64_t dropped = standardBytesNotWritten(1) - droppedBefore; dropped != 0)
        return "its reader took nothing once the program was asked to end; " + std::to_string(dropped) +
               " bytes were not written";
    if (!written) return err != 0 ? std::string(std::strerror(err)) : std::string("the write failed");
    return {};
}

int finishStandardOutput(const char* program, int code) { return finishStandardOutput(program, code, {}); }

int finishStandardOutput(const char* program, int code, const std::function<void(const std::string& line)>& say) {
    // A failure said once: the program's own finish said it, main's finds it again.
    static std::atomic<bool> said{false};
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int err = errno != 0 ? errno : gOut != nullptr ? gOut->error_.load() : 0;
    const std::uint64_t dropped = standardBytesNotWritten(1);
    if (flushed && std::ferror(stdout) == 0 && !std::cout.fail() && dropped == 0) return code;
    std::string why;
    if (gOutputClosed) why = "it is closed";
    else if (dropped != 0)
        why = "its reader took nothing once the program was asked to end; " + std::to_string(dropped) +
              " bytes were not written";
    else if (err != 0) why = std::strerror(err);
    // What could not be written is dropped: the exit's flush would write it again.
    ::__fpurge(stdout);
    std::clearerr(stdout);
    if (!said.exchange(true)) {
        const std::string line =
            "the result could not be written to standard output" + (why.empty() ? std::string() : " (" + why + ")");
        if (say) say(line);
        else std::fprintf(stderr, "%s: %s\n", program, line.c_str());
    }
    return code == 0 ? 1 : code;
}

}  // namespace sonnarius::platform
