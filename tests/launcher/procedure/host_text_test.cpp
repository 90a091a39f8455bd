// The engine executor's small text routines: the host's key=value files, its numbers, its texts
// with the player's word replaced, and the key's hexadecimal form.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <map>
#include <string>

#include "launcher/procedure/host_text.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/temp_folder.h"

namespace sonnarius::procedure {
namespace {

TEST(HostText, ParsesKeyValueLinesAsTheHostWritesThem) {
    const auto values = parseKeyValues("a=1\r\nno equals\n=empty key\nb=x=y\na=2\nlast=3");
    const std::map<std::string, std::string> expected = {{"", "empty key"}, {"a", "2"}, {"b", "x=y"}, {"last", "3"}};
    EXPECT_EQ(values, expected);
    EXPECT_EQ(parseKeyValues(" k = v \n").at(" k "), " v ");
}

TEST(HostText, ReadsLeadingNumbersInTheCLocaleWhateverTheProcessLocale) {
    // A German locale writes and reads decimal commas; the host's files never have them.
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    const std::map<std::string, std::string> values = {
        {"plain", "12.5"}, {"padded", "  12.5abc"}, {"letters", "abc"}, {"huge", "1e999"}, {"exp", "-2.5e2"}, {"empty", ""}};
    EXPECT_EQ(numberValue(values, "plain"), 12.5);
    EXPECT_EQ(numberValue(values, "padded"), 12.5);
    EXPECT_EQ(numberValue(values, "letters"), 0.0);
    EXPECT_EQ(numberValue(values, "huge"), 0.0);
    EXPECT_EQ(numberValue(values, "exp"), -250.0);
    EXPECT_EQ(numberValue(values, "empty"), 0.0);
    EXPECT_EQ(numberValue(values, "missing"), 0.0);
    if (german) std::setlocale(LC_ALL, "C");
}

TEST(HostText, ReplacesThePlayersWordInAnyCase) {
    EXPECT_EQ(replaceHostWords("Player stopped; the PLAYER and the pLaYeR"), "engine stopped; the engine and the engine");
    EXPECT_EQ(replaceHostWords("playe"), "playe");
    EXPECT_EQ(replaceHostWords("playerplayer"), "engineengine");
}

TEST(HostText, EncodesTheKeyInLowerCaseHexHighNibbleFirst) {
    std::array<std::uint8_t, 32> key{};
    key[0] = 10;
    key[1] = 255;
    key[31] = 0x5c;
    const std::string hex = hexEncodeKey(key);
    ASSERT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.substr(0, 4), "0aff");
    EXPECT_EQ(hex.substr(62), "5c");
}

TEST(HostText, WritesThroughATemporaryFileAndReplacesWhole) {
    fixtures::TempFolder tmp;
    const auto file = tmp / "request.txt";
    ASSERT_EQ(writeWholeFile(file, "seq=1\n"), "");
    ASSERT_EQ(writeWholeFile(file, "quit=1\n"), "");
    EXPECT_EQ(readWholeFile(file), "quit=1\n");
    EXPECT_TRUE(fixtures::temporariesOf(file).empty());
    EXPECT_EQ(std::filesystem::status(file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(readWholeFile(tmp / "missing"), "");
    // A write that fails says which file and the system's reason of the call that failed.
    EXPECT_EQ(writeWholeFile(tmp / "no" / "folder", "x"),
              "cannot create a temporary file beside " + (tmp / "no" / "folder").string() +
                  ": system error 2 (No such file or directory)");
    std::filesystem::create_directory(tmp / "taken");
    fixtures::writeWholeFile(tmp / "taken" / "inside", "x");
    EXPECT_NE(writeWholeFile(tmp / "taken", "x").find("it is a folder, not a regular file"), std::string::npos);
    // A FIFO is never waited on, and a read takes regular files only.
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(readWholeFile(tmp / "fifo"), "");
}

}  // namespace
}  // namespace sonnarius::procedure
