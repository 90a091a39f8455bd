#include "player/base/file_contents.h"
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

struct HookGuard {
    explicit HookGuard(ContainerFileHook h) { containerFileHook = h; }
    ~HookGuard() { base::containerFileHook = nullptr; }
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
