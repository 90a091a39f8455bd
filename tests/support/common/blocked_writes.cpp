/*
 * Finds the temporary files a replacement leaves beside its target, and makes writes fail in two
 * ways while a guard object lives. One guard takes write permission from a folder and the
 * overriding capabilities from the calling thread; the other lowers the process's file size limit.
 * Both save the earlier state in their constructor and put it back in their destructor, so they
 * belong in a scope around the write under test.
 */
#include "tests/support/common/blocked_writes.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/atomic_file.h"

namespace sonnarius::fixtures {

std::vector<std::filesystem::path> temporariesOf(const std::filesystem::path& target) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    // A bare name such as "a.json" has an empty parent path, which the iterator could not open;
    // "." lists the current folder instead.
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    // With `ec`, a folder that cannot be opened gives an end iterator, hence an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (platform::isTemporaryNameOf(target, entry.path().filename().string())) found.push_back(entry.path());
    return found;
}

std::vector<std::string> temporariesIn(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".tmp") found.push_back(entry.path().filename().string());
    return found;
}

std::filesystem::path growingFileOf(const std::filesystem::path& target) {
    const std::vector<std::filesystem::path> found = temporariesOf(target);
    // Directory order is unspecified, so with several temporaries which one comes first is not
    // fixed.
    return found.empty() ? std::filesystem::path() : found.front();
}

std::uintmax_t growingSize(const std::filesystem::path& target) {
    const std::filesystem::path file = growingFileOf(target);
    std::error_code ec;
    const std::uintmax_t bytes = file.empty() ? 0 : std::filesystem::file_size(file, ec);
    // The file may be renamed or removed between the listing and the size query; file_size then
    // returns the largest uintmax_t, which must not pass for a size.
    return ec ? 0 : bytes;
}

namespace {

// The calling thread's capability sets (the raw call acts on this thread only; libcap's would too,
// but the project does not link it).
void threadCapabilities(__user_cap_data_struct (&data)[2]) {
    // Pid 0 means the calling thread. Version 3 splits each 64-bit set over two 32-bit elements,
    // hence the array of two.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capget, &header, data) != 0) throw std::runtime_error("capget failed");
}

void setThreadCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capset, &header, data) != 0) throw std::runtime_error("capset failed");
}

}  // namespace

UnwritableFolder::UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    before_ = std::filesystem::status(folder_).permissions();
    // Mode 0555. This comes before the capabilities are dropped, since changing a folder owned by
    // another user needs CAP_FOWNER.
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                              std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                              std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    __user_cap_data_struct data[2]{};
    threadCapabilities(data);
    effective_[0] = data[0].effective;
    effective_[1] = data[1].effective;
    // These are capabilities 1, 2 and 3, so the mask clears 0xE in the first element. The
    // permitted set stays as it was, which lets the destructor raise them again.
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    setThreadCapabilities(data);
}

// Must run on the thread that constructed the object, as capabilities are per thread. They return
// before the folder's mode, which may need CAP_FOWNER, and a failure there still lets the mode be
// restored.
UnwritableFolder::~UnwritableFolder() {
    __user_cap_data_struct data[2]{};
    try {
        threadCapabilities(data);
        data[0].effective = effective_[0];
        data[1].effective = effective_[1];
        setThreadCapabilities(data);
    } catch (const std::exception&) {
    }
    std::error_code ignored;
    std::filesystem::permissions(folder_, before_, ignored);
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    // SIGXFSZ is ignored before the limit drops, so no write can meet the limit while the signal
    // still ends the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &signalBefore_);
    struct rlimit limit = before_;
    // Only the soft limit changes; with the hard one kept, an unprivileged process can raise it
    // again.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit(RLIMIT_FSIZE) failed");
}

// Reverse order: the limit is lifted before the signal gets its old action back.
FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::sigaction(SIGXFSZ, &signalBefore_, nullptr);
}

}  // namespace sonnarius::fixtures
