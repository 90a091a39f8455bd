#include "player/base/file_contents.h"
#include "common/installed.h"
#include "tests/support/common/temp_folder.h"

#include <gtest/gtest.h>

#include <stdexcept>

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
