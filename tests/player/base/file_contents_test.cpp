#include "player/base/file_contents.h"
#include "common/installed.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/waiting_fifo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using namespace sonnarius;
using namespace sonnarius::base;

namespace {
bool containerHoldsOnlyA(const std::filesystem::path& path, std::string& bytes) {
    if (path.filename() != "a.json") return false;
    bytes = "from container";
    return true;
}

using ContainerFileFn = bool (*)(const std::filesystem::path&, std::string&);

// A container's plain files served by a function, installed for the guard's scope.
class HookGuard final : public base::ContainerFiles {
public:
    explicit HookGuard(ContainerFileFn fn) : fn_(fn) {}
    bool read(const std::filesystem::path& path, std::string& bytes) const override { return fn_(path, bytes); }

private:
    ContainerFileFn fn_;
    Installed<base::ContainerFiles> installed_{*this};
};
}  // namespace

TEST(ReadFileContents, ContainerFirstThenDisk) {
    fixtures::TempFolder tmp;
    fixtures::writeWholeFile(tmp / "a.json", "from disk");
    fixtures::writeWholeFile(tmp / "b.json", "\xEF\xBB\xBF{}\r\n");
    {
        HookGuard hook(containerHoldsOnlyA);
        EXPECT_EQ(base::readFileContents(tmp / "a.json"), "from container");
        EXPECT_EQ(base::readFileContents(tmp / "b.json"), "\xEF\xBB\xBF{}\r\n");
    }
    EXPECT_EQ(base::readFileContents(tmp / "a.json"), "from disk");
}

TEST(ReadFileContents, MissingFileThrowsTheFixedMessage) {
    fixtures::TempFolder tmp;
    try {
        base::readFileContents(tmp / "missing.json");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot open registration profile");
    }
}

// Documents are read without waiting on them and without end from nothing: a FIFO nobody writes,
// a link to /dev/zero and a folder are refused as what they are, a file over the bound by its size;
// the look before loading (documentRefusal) says the same without opening anything.
TEST(ReadFileContents, OnlyRegularFilesOfBoundedSizeAreRead) {
    fixtures::TempFolder tmp;
    fixtures::WaitingFifo fifo(tmp / "fifo.json");
    std::filesystem::create_symlink("/dev/zero", tmp / "zero.json");
    std::filesystem::create_directory(tmp / "folder.json");
    fixtures::writeWholeFile(tmp / "large.json", std::string(2000, ' '));
    fixtures::writeWholeFile(tmp / "small.json", "{}");
    struct Case {
        std::string name;
        std::string thrown;   // what readFileContents throws, empty: it reads
        std::string refusal;  // what documentRefusal says
    };
    const std::vector<Case> cases = {
        {"fifo.json", "not a regular file (a FIFO)", "is a FIFO, not a regular file"},
        {"zero.json", "not a regular file (a character device)", "is a character device, not a regular file"},
        {"folder.json", "not a regular file (a folder)", "is a folder, not a file"},
        {"large.json", "larger than 1000 bytes", "is larger than 1000 bytes, the most a document may have"},
        {"missing.json", "Cannot open registration profile", "does not exist"},
        {"small.json", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string thrown;
        try {
            EXPECT_EQ(base::readFileContents(tmp / c.name, 1000), "{}");
        } catch (const std::runtime_error& e) {
            thrown = e.what();
        }
        EXPECT_EQ(thrown, c.thrown);
        EXPECT_EQ(base::documentRefusal(tmp / c.name, 1000), c.refusal);
    }
    EXPECT_FALSE(fifo.readerWaited());
}
