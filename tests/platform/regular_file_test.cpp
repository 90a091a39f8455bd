#include "platform/regular_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "tests/support/common/temp_folder.h"

namespace {

namespace platform = sonnarius::platform;
using sonnarius::fixtures::TempFolder;

std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    return bytes;
}

TEST(StreamRegularFile, HandsEveryByteInBoundedPiecesInOrder) {
    TempFolder tmp;
    const std::string bytes = patterned((5u << 20) / 2 + 13);  // two whole pieces and part of a third
    sonnarius::fixtures::writeWholeFile(tmp / "large.bin", bytes);
    std::string got;
    std::size_t pieces = 0, largest = 0;
    ASSERT_EQ(platform::streamRegularFile(tmp / "large.bin", UINT64_MAX,
                                          [&](const std::uint8_t* data, std::size_t size) {
                                              got.append(reinterpret_cast<const char*>(data), size);
                                              ++pieces;
                                              largest = std::max(largest, size);
                                          }),
              platform::RegularFileRead::ok);
    EXPECT_TRUE(got == bytes);
    EXPECT_GE(pieces, 3u);
    EXPECT_LE(largest, std::size_t{1} << 20);
}

// What is no regular file is refused by both readers without waiting (a FIFO without a writer
// would hold an open that waits for ever), and the refusal says what it is.
TEST(RegularFileReaders, RefuseWhatIsNoRegularFileAndSayWhatItIs) {
    TempFolder tmp;
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    struct Row {
        std::filesystem::path path;
        platform::RegularFileRead result;
        std::string words;
    };
    const Row rows[] = {
        {tmp / "fifo", platform::RegularFileRead::notRegular, "it is a FIFO, not a regular file"},
        {"/dev/null", platform::RegularFileRead::notRegular, "it is a character device, not a regular file"},
        {tmp.path(), platform::RegularFileRead::notRegular, "Is a directory"},
        {tmp / "missing", platform::RegularFileRead::cannotOpen, "No such file or directory"},
    };
    for (const Row& row : rows) {
        std::string text;
        const platform::RegularFileRead whole = platform::readRegularFile(row.path, 1024, text);
        const int wholeError = errno;
        EXPECT_EQ(whole, row.result) << row.path;
        EXPECT_EQ(platform::readRefusalText(whole, row.path, 1024, wholeError), row.words) << row.path;
        bool took = false;
        const platform::RegularFileRead streamed =
            platform::streamRegularFile(row.path, UINT64_MAX, [&](const std::uint8_t*, std::size_t) { took = true; });
        const int streamError = errno;
        EXPECT_EQ(streamed, row.result) << row.path;
        EXPECT_EQ(platform::readRefusalText(streamed, row.path, UINT64_MAX, streamError), row.words) << row.path;
        EXPECT_FALSE(took) << row.path;
        const platform::RegularFileRead left = platform::readLeftFile(row.path, 1024, text);
        const int leftError = errno;
        EXPECT_EQ(left, row.result) << row.path;
        EXPECT_EQ(platform::readRefusalText(left, row.path, 1024, leftError), row.words) << row.path;
    }
}

// What a stopped run left is its own file: read never through a link, only when it is this user's,
// and as far as its limit; the rest as every reader reads.
TEST(RegularFileReaders, AFileAStoppedRunLeftIsReadOnlyWhenItIsItsOwn) {
    TempFolder tmp;
    sonnarius::fixtures::writeWholeFile(tmp / "record", "period=1024\n");
    std::filesystem::create_symlink(tmp / "record", tmp / "link");
    std::string text;
    EXPECT_EQ(platform::readLeftFile(tmp / "record", 1024, text), platform::RegularFileRead::ok);
    EXPECT_EQ(text, "period=1024\n");
    EXPECT_EQ(platform::readLeftFile(tmp / "link", 1024, text), platform::RegularFileRead::cannotOpen);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(platform::readLeftFile(tmp / "record", 4, text), platform::RegularFileRead::tooLarge);
    // Another user's file in its place (only the administrator can give one away).
    if (::chown((tmp / "record").c_str(), 65534, 65534) == 0) {
        EXPECT_EQ(platform::readLeftFile(tmp / "record", 1024, text), platform::RegularFileRead::notRegular);
    }
}

TEST(StreamRegularFile, RefusesAFileLargerThanItsLimitBeforeReadingIt) {
    TempFolder tmp;
    sonnarius::fixtures::writeWholeFile(tmp / "eleven", "eleven byte");
    bool took = false;
    const platform::RegularFileRead result =
        platform::streamRegularFile(tmp / "eleven", 10, [&](const std::uint8_t*, std::size_t) { took = true; });
    EXPECT_EQ(result, platform::RegularFileRead::tooLarge);
    EXPECT_FALSE(took);
    EXPECT_EQ(platform::readRefusalText(result, tmp / "eleven", 10, 0), "it is larger than 10 bytes");
}

// A file that grows while it is read (a recording still being written) is not followed without
// end: the read stops past the size the file had when it was opened.
TEST(StreamRegularFile, RefusesAFileThatGrowsWhileItIsRead) {
    TempFolder tmp;
    const auto path = tmp / "growing.bin";
    sonnarius::fixtures::writeWholeFile(path, patterned(3u << 19));  // one and a half pieces
    const std::string more = patterned(1u << 20);
    bool grown = false;
    const platform::RegularFileRead result = platform::streamRegularFile(path, UINT64_MAX, [&](const std::uint8_t*, std::size_t) {
        if (grown) return;
        grown = true;
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
        ::close(fd);
    });
    EXPECT_TRUE(grown);
    EXPECT_EQ(result, platform::RegularFileRead::tooLarge);
    EXPECT_EQ(platform::readRefusalText(result, path, UINT64_MAX, 0), "it grew while it was read");
}

}  // namespace
