#include "tests/support/common/stalled_output.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace sonnarius::fixtures {

StalledOutput::StalledOutput(Kind kind) : kind_(kind) {
    if (kind == Kind::pipe) {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            reader_ = ends[0];
            writer_ = ends[1];
        }
    } else {
        reader_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (reader_ >= 0 && ::grantpt(reader_) == 0 && ::unlockpt(reader_) == 0)
            writer_ = ::open(::ptsname(reader_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    if (reader_ >= 0) ::fcntl(reader_, F_SETFL, ::fcntl(reader_, F_GETFL) | O_NONBLOCK);
}

StalledOutput::~StalledOutput() {
    if (writer_ >= 0) ::close(writer_);
    if (reader_ >= 0) ::close(reader_);
}

std::string StalledOutput::path() const {
    if (kind_ == Kind::terminal) return reader_ >= 0 ? std::string(::ptsname(reader_)) : std::string();
    // The started program inherits the descriptor until it runs, and opens it as its own.
    return "/proc/self/fd/" + std::to_string(writer_);
}

void StalledOutput::drain() {
    if (stalled_) return;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader_, buffer, sizeof buffer)) > 0;) read_.append(buffer, static_cast<std::size_t>(n));
}

void StalledOutput::stall() {
    drain();
    stalled_ = true;
    if (kind_ == Kind::terminal) {
        ::tcflow(writer_, TCOOFF);
        return;
    }
    // Filled through a description of its own, so that the program's stays as it opened it.
    const int filler = ::open(("/proc/self/fd/" + std::to_string(writer_)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string block(4096, '#');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    // A last part smaller than a block, so that not even a short line fits.
    while (::write(filler, "#", 1) > 0) {
    }
    ::close(filler);
}

}  // namespace sonnarius::fixtures
