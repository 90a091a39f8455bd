// The self-check's report kept ready for an ending at once: the check's own write and the ending's
// never both stand, and one the ending cannot write is said.
#include "launcher/procedure/self_check_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/common/temp_folder.h"

namespace sonnarius::procedure {
namespace {

namespace fs = std::filesystem;

// Both orders run on separate reports: save before writeAtEnding, then writeAtEnding before save.
// The file is read only after the second call, so a later write that replaced or extended the
// first would show in the text.
TEST(SelfCheckReport, TheFirstOfTheCheckAndTheEndingToWriteStands) {
    fixtures::TempFolder tmp;
    SelfCheckReport finished(tmp / "finished.txt");
    finished.line("embedded", "1");
    EXPECT_EQ(finished.save(true), "");
    EXPECT_EQ(finished.writeAtEnding(), std::vector<std::string>{});
    EXPECT_EQ(fixtures::readWholeFile(tmp / "finished.txt"), "embedded=1\r\nok=1\r\n");

    SelfCheckReport ended(tmp / "ended.txt");
    ended.line("embedded", "1");
    EXPECT_EQ(ended.writeAtEnding().size(), 1u);
    // The ending has already written, so this line must not reach the file: samples is absent from
    // the text below, and ok stays 0 although save is given true. That save still returns an empty
    // string, so losing to the ending is not reported as an error.
    ended.line("samples", "12");
    EXPECT_EQ(ended.save(true), "");
    EXPECT_EQ(fixtures::readWholeFile(tmp / "ended.txt"),
              "embedded=1\r\nincomplete=ended at once by a second termination signal\r\nok=0\r\n");
}

TEST(SelfCheckReport, AnEndingThatCannotWriteSaysWhy) {
    fixtures::TempFolder tmp;
    const fs::path target = tmp / "missing" / "check.txt";
    SelfCheckReport unwritable(target);
    const std::vector<std::string> said = unwritable.writeAtEnding();
    // ASSERT rather than EXPECT, since said[0] below would read past the end of an empty vector.
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].starts_with("not written: self-check report " + target.string() + ": ")) << said[0];
    EXPECT_NE(said[0].find("the folder " + (tmp / "missing").string() + " does not exist"), std::string::npos) << said[0];
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace sonnarius::procedure
