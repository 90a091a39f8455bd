// The engine executor's small text routines: the host's key=value files, its numbers, its texts
// with the player's word replaced, and the key's hexadecimal form.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <map>
#include <string>

#include "common/shown_name.h"
#include "launcher/procedure/host_text.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/waiting_fifo.h"

namespace sonnarius::procedure {
namespace {

TEST(HostText, ParsesKeyValueLinesAsTheHostWritesThem) {
    HostAnswer answer("a=1\r\nno equals\n=empty key\nb=x=y\na=2\nlast=3", "r.txt");
    const std::map<std::string, std::string> expected = {{"", "empty key"}, {"a", "2"}, {"b", "x=y"}, {"last", "3"}};
    EXPECT_EQ(answer.values(), expected);
    EXPECT_EQ(HostAnswer(" k = v \n", "r.txt").values().at(" k "), " v ");
    // A refusal names the line the key last stood on, and only the first refusal is kept.
    EXPECT_EQ(answer.number("a"), 2.0);
    EXPECT_EQ(answer.number("b"), 0.0);
    EXPECT_EQ(answer.number("missing"), 0.0);
    answer.refuse("last", "later");
    EXPECT_EQ(answer.refused(), "r.txt:4: b holds no number: \"x=y\"");
}

// Read as a document is read: never waiting on a FIFO, a NUL byte refused by its line, and each
// refusal naming the file.
TEST(HostText, AnAnswerFileIsReadAsADocumentAndRefusedByName) {
    fixtures::TempFolder tmp;
    fixtures::writeWholeFile(tmp / "result-1.txt", "seq=1\npass=1\n");
    fixtures::writeWholeFile(tmp / "result-2.txt", "seq=2\npass=1" + std::string(1, '\0') + "\n");
    fixtures::WaitingFifo fifo(tmp / "result-3.txt");
    HostAnswer answer;
    std::string error;
    ASSERT_TRUE(readHostAnswer(tmp / "result-1.txt", answer, error)) << error;
    EXPECT_EQ(answer.source(), (tmp / "result-1.txt").string());
    EXPECT_EQ(answer.number("pass"), 1.0);
    EXPECT_FALSE(readHostAnswer(tmp / "result-2.txt", answer, error));
    EXPECT_EQ(error, (tmp / "result-2.txt").string() +
                         " holds a NUL byte on line 2 (\"pass=1\\u0000\"): a text document has none");
    EXPECT_FALSE(readHostAnswer(tmp / "result-3.txt", answer, error));
    EXPECT_EQ(error, "cannot read " + (tmp / "result-3.txt").string() + ": it is a FIFO, not a regular file");
    EXPECT_FALSE(fifo.readerWaited());
    EXPECT_FALSE(readHostAnswer(tmp / "result-4.txt", answer, error));
    EXPECT_EQ(error, "cannot read " + (tmp / "result-4.txt").string() + ": No such file or directory");
}

TEST(HostText, ReadsLeadingNumbersInTheCLocaleWhateverTheProcessLocale) {
    // A German locale writes and reads decimal commas; the host's files never have them. A value
    // that holds no number, or one out of range, gives 0 and is refused by its line.
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    struct Case {
        std::string value;
        double number;
        bool refused;
    };
    for (const Case& c : {Case{"12.5", 12.5, false}, Case{"  12.5abc", 12.5, false}, Case{"-2.5e2", -250.0, false},
                          Case{"abc", 0.0, true}, Case{"1e999", 0.0, true}, Case{"", 0.0, true}}) {
        HostAnswer answer("seq=1\nv=" + c.value + "\n", "r.txt");
        EXPECT_EQ(answer.number("v"), c.number) << c.value;
        EXPECT_EQ(answer.refused(), c.refused ? "r.txt:2: v holds no number: " + quotedText(c.value) : "") << c.value;
        EXPECT_EQ(answer.number("missing"), 0.0);
    }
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
    // A write that fails says which file and why the call failed.
    EXPECT_EQ(writeWholeFile(tmp / "no" / "folder", "x"),
              "cannot create a temporary file beside " + (tmp / "no" / "folder").string() + ": the folder " +
                  (tmp / "no").string() + " does not exist");
    std::filesystem::create_directory(tmp / "taken");
    fixtures::writeWholeFile(tmp / "taken" / "inside", "x");
    EXPECT_NE(writeWholeFile(tmp / "taken", "x").find("it is a folder, not a regular file"), std::string::npos);
    // A FIFO is never waited on, and a read takes regular files only.
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(readWholeFile(tmp / "fifo"), "");
}

}  // namespace
}  // namespace sonnarius::procedure
