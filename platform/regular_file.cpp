#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/document_text.h"
#include "platform/run_files.h"

namespace sonnarius::platform {

std::string notRegularFileText(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return std::string("is ") + fileKindText(st.st_mode) + ", not a regular file";
}

RegularFileRead readToEnd(int descriptor, std::size_t limit, std::string& text, std::size_t expected) {
    // Room for what the file is said to hold and one byte more, which tells a file that grew
    // while it was read; grown as needed up to one byte past the limit.
    std::string buffer(std::min(expected, limit) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == buffer.size()) {
            if (buffer.size() > limit) break;
            buffer.resize(std::min(buffer.size() * 2, limit + 1));
        }
        const ssize_t n = ::read(descriptor, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return RegularFileRead::readFailed;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) return RegularFileRead::tooLarge;
    buffer.resize(got);
    text = std::move(buffer);
    return RegularFileRead::ok;
}

std::string readRefusalText(RegularFileRead result, const std::filesystem::path& path, std::uint64_t limit, int error) {
    switch (result) {
        case RegularFileRead::notRegular: {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "it is not a regular file";
            if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
            return std::string("it is ") + fileKindText(st.st_mode) + ", not a regular file";
        }
        case RegularFileRead::tooLarge:
            if (limit == UINT64_MAX) return "it grew while it was read";
            return "it is larger than " + std::to_string(limit) + " bytes";
        case RegularFileRead::ok:
        case RegularFileRead::cannotOpen:
        case RegularFileRead::readFailed: break;
    }
    return std::strerror(error);
}

namespace {

// A regular file opened for reading without waiting (a FIFO without a writer is refused, not waited
// for), closed when its scope ends; `result` is ok, with its size, when it is one of at most `limit`
// bytes. It becomes an input of the run: nothing the run writes takes its place.
struct OpenedRegularFile {
    OpenedRegularFile(const std::filesystem::path& path, std::uint64_t limit)
        : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {
        struct stat st {};
        if (fd < 0) {
            result = RegularFileRead::cannotOpen;
        } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            result = RegularFileRead::notRegular;
        } else if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit) {
            result = RegularFileRead::tooLarge;
        } else {
            size = static_cast<std::uint64_t>(st.st_size);
            noteReadFile(path);
        }
    }
    ~OpenedRegularFile() {
        if (fd >= 0) ::close(fd);
    }
    OpenedRegularFile(const OpenedRegularFile&) = delete;
    OpenedRegularFile& operator=(const OpenedRegularFile&) = delete;

    int fd;
    RegularFileRead result = RegularFileRead::ok;
    std::uint64_t size = 0;
};

}  // namespace

RegularFileRead readRegularFile(const std::filesystem::path& path, std::size_t limit, std::string& text) {
    const OpenedRegularFile file(path, limit);
    if (file.result != RegularFileRead::ok) return file.result;
    return readToEnd(file.fd, limit, text, static_cast<std::size_t>(file.size));
}

RegularFileRead readLeftFile(const std::filesystem::path& path, std::size_t limit, std::string& text) {
    // Not noted (noteReadFile): a record read to clean up is no input that keeps its folder.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return RegularFileRead::cannotOpen;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return RegularFileRead::notRegular;
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit) return RegularFileRead::tooLarge;
    return readToEnd(fd, limit, text, static_cast<std::size_t>(st.st_size));
}

DocumentRead takeDocumentText(std::string& bytes) {
    if (!documentEncodingRefusal(bytes).empty()) return DocumentRead::otherEncoding;
    bytes.erase(0, utf8ByteOrderMarkLength(bytes));
    return DocumentRead::ok;
}

DocumentRead readTextDocument(const std::filesystem::path& path, std::size_t limit, std::string& text) {
    std::string bytes;
    switch (readRegularFile(path, limit, bytes)) {
        case RegularFileRead::ok: break;
        case RegularFileRead::cannotOpen: return DocumentRead::cannotOpen;
        case RegularFileRead::notRegular: return DocumentRead::notRegular;
        case RegularFileRead::tooLarge: return DocumentRead::tooLarge;
        case RegularFileRead::readFailed: return DocumentRead::readFailed;
    }
    const DocumentRead taken = takeDocumentText(bytes);
    text = std::move(bytes);
    return taken;
}

RegularFileRead streamRegularFile(const std::filesystem::path& path, std::uint64_t limit,
                                  const std::function<void(const std::uint8_t* bytes, std::size_t size)>& take) {
    const OpenedRegularFile file(path, limit);
    if (file.result != RegularFileRead::ok) return file.result;
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // One byte past the size the file had tells a file that grew while it was read.
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(file.size + 1, 1u << 20)));
    std::uint64_t got = 0;
    for (;;) {
        const ssize_t n = ::read(file.fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return RegularFileRead::readFailed;
        if (n == 0) return RegularFileRead::ok;
        got += static_cast<std::uint64_t>(n);
        if (got > file.size) return RegularFileRead::tooLarge;
        take(piece.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace sonnarius::platform
