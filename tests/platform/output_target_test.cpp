// The start's check of an output: refused for every reason its write would refuse it at the end,
// in that write's words, leaving nothing behind; a FIFO with a reader held for the write.
#include "platform/output_target.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/folder_replacement.h"
#include "platform/kept_files.h"
#include "platform/settings_folder.h"
#include "platform/stream_or_file.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/scoped_run_files.h"

namespace output_target {
namespace {

namespace fs = std::filesystem;
namespace platform = sonnarius::platform;
namespace fixtures = sonnarius::fixtures;
using platform::OutputWay;

// What the write at the end of a run answers for a target, by the way it writes.
std::string writeAtTheEnd(const fs::path& target, OutputWay way) {
    switch (way) {
        case OutputWay::fileOrStream:
            return platform::writeFileOrStream(target, "the end");
        case OutputWay::folder: {
            platform::FolderReplacement folder(target);
            if (std::string error = folder.begin(); !error.empty()) return error;
            return folder.commit();
        }
        default:
            return platform::writeFileAtomically(target, "the end");
    }
}

// Every reason a write refuses its target, each met by the check at the start in the write's own
// words (the two share their first steps and cannot drift apart): a folder, a FIFO without a
// reader, a device, a folder that is not there or takes no new file, a name too long, a link to
// any of these, the run's input, a file kept for the user. Nothing is left beside a target the
// check refused or took, and a write the check took succeeds.
TEST(OutputTarget, TheStartRefusesWhatTheWriteAtTheEndWouldRefuseInItsWords) {
    fixtures::TempFolder tmp;
    fixtures::ScopedRunFiles run;
    fs::create_directory(tmp / "adir");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    fs::create_symlink(tmp / "adir", tmp / "link-to-adir");
    fs::create_directory(tmp / "readonly");
    fixtures::writeWholeFile(tmp / "organ.json", "{}");
    run.files().noteInput("the organ project of organjson=", tmp / "organ.json");
    fixtures::writeWholeFile(tmp / "a-file", "x");
    const fs::path secret = sonnarius::settingsDirectory() / platform::kept::startupCacheSecret;
    fs::create_directories(secret.parent_path());
    fixtures::writeWholeFile(secret, "secret");
    const std::string longName(300, 'n');

    struct Case {
        const char* name;
        fs::path target;
        OutputWay way;
        std::string said;  // the start's words, the end's too; empty: taken
        bool readOnly = false;
    };
    const std::string t = tmp.path().string();
    const std::vector<Case> cases = {
        {"a folder", tmp / "adir", OutputWay::file, "cannot replace " + t + "/adir: it is a folder, not a regular file"},
        {"a link to a folder", tmp / "link-to-adir", OutputWay::file,
         "cannot replace " + t + "/link-to-adir (a link to " + t + "/adir): it is a folder, not a regular file"},
        {"a path ending in /", tmp / "adir" / "", OutputWay::file,
         "cannot replace " + t + "/adir/: it names a folder (it ends in /), not a file"},
        {"a FIFO for a file", tmp / "fifo", OutputWay::file,
         "cannot replace " + t + "/fifo: it is a FIFO, not a regular file"},
        {"a FIFO without a reader", tmp / "fifo", OutputWay::fileOrStream,
         "cannot write " + t + "/fifo: no program reads this FIFO"},
        {"a device for a text", "/dev/null", OutputWay::fileOrStream,
         "cannot replace /dev/null: it is a character device, not a regular file"},
        {"a folder that is not there", tmp / "missing" / "r.txt", OutputWay::file,
         "cannot create a temporary file beside " + t + "/missing/r.txt: the folder " + t + "/missing does not exist"},
        {"a file as the folder", tmp / "a-file" / "r.txt", OutputWay::fileOrStream,
         "cannot replace " + t + "/a-file/r.txt: system error 20 (Not a directory)"},
        {"a read-only folder", tmp / "readonly" / "r.txt", OutputWay::file,
         "cannot create a temporary file beside " + t + "/readonly/r.txt: system error 13 (Permission denied)", true},
        {"a name too long", tmp / longName, OutputWay::file,
         "cannot replace " + t + "/" + longName + ": its name is 300 bytes long, longer than the 255 a file name may "
         "have there"},
        {"the run's input", tmp / "organ.json", OutputWay::file,
         "cannot write " + t + "/organ.json: it is the organ project of organjson=" + t +
             "/organ.json, which this run reads"},
        {"a file kept for the user", secret, OutputWay::file,
         "cannot write " + secret.string() + ": it is the startup cache secret " + secret.string() +
             ", kept for the user and written only by the player's startup cache"},
        {"a folder for a folder's place that holds an input", tmp.path(), OutputWay::folder,
         "cannot write " + t + ": it holds the organ project of organjson=" + t + "/organ.json, which this run reads"},
        {"a file in a folder's place", tmp / "a-file", OutputWay::folder,
         "cannot write " + t + "/a-file: it is a regular file, not a folder"},
        {"a new file", tmp / "new.txt", OutputWay::file, ""},
        {"a new text", tmp / "new-text.txt", OutputWay::fileOrStream, ""},
        {"a new folder", tmp / "new-folder", OutputWay::folder, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string atStart, atEnd;
        {
            std::optional<fixtures::UnwritableFolder> readOnly;
            if (c.readOnly) readOnly.emplace(tmp / "readonly");
            atStart = platform::outputRefusal(c.target, {c.way});
            EXPECT_TRUE(fixtures::temporariesIn(c.target.parent_path().empty() ? "." : c.target.parent_path()).empty());
            EXPECT_TRUE(fixtures::temporariesIn(tmp.path()).empty());
            atEnd = writeAtTheEnd(c.target, c.way);
        }
        EXPECT_EQ(atStart, c.said);
        EXPECT_EQ(atEnd, c.said);
    }
    EXPECT_EQ(fixtures::readWholeFile(secret), "secret");
    EXPECT_EQ(fixtures::readWholeFile(tmp / "organ.json"), "{}");
    EXPECT_EQ(fixtures::readWholeFile(tmp / "new.txt"), "the end");
}

// A FIFO with a reader passes the check, which holds it open for the write: the reader never sees
// its input end between the two (a check that opened and closed it would end a reader such as
// cat), and reads the whole text the write gives it.
TEST(OutputTarget, AFifoWithAReaderIsHeldFromTheStartForItsWrite) {
    fixtures::TempFolder tmp;
    fixtures::ScopedRunFiles run;
    const fs::path fifo = tmp / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(platform::outputRefusal(fifo, {OutputWay::fileOrStream}), "");
    char byte = 0;
    errno = 0;
    EXPECT_EQ(::read(reader, &byte, 1), -1) << "the reader saw its input end";
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(platform::writeFileOrStream(fifo, "the list\n"), "");
    std::string read;
    char buffer[64];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) read.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(read, "the list\n");
    ::close(reader);
}

// A folder the run writes files of its own into: there, a folder, and taking a new file; one the
// writer makes is made by the check, and a folder in the way of the folders to make is named.
TEST(OutputTarget, AFolderOfTheRunsFilesIsThereAndTakesThem) {
    fixtures::TempFolder tmp;
    fixtures::ScopedRunFiles run;
    fixtures::writeWholeFile(tmp / "a-file", "x");
    fs::create_directory(tmp / "readonly");
    const std::string t = tmp.path().string();
    const platform::OutputTarget files{OutputWay::filesInFolder}, made{OutputWay::filesInFolder, {}, true};
    EXPECT_EQ(platform::outputRefusal(tmp / "missing", files), "cannot write into " + t + "/missing: the folder does not exist");
    EXPECT_EQ(platform::outputRefusal(tmp / "a-file", files),
              "cannot write into " + t + "/a-file: it is a regular file, not a folder");
    {
        const fixtures::UnwritableFolder readOnly(tmp / "readonly");
        EXPECT_EQ(platform::outputRefusal(tmp / "readonly", files),
                  "cannot write into " + t + "/readonly: system error 13 (Permission denied)");
    }
    EXPECT_EQ(platform::outputRefusal(tmp / "new" / "shots", made), "");
    EXPECT_TRUE(fs::is_directory(tmp / "new" / "shots"));
    EXPECT_TRUE(fs::is_empty(tmp / "new" / "shots"));
    EXPECT_EQ(platform::outputRefusal(tmp / "a-file" / "shots", made),
              "cannot create the folder " + t + "/a-file/shots: Not a directory");
    // A file whose writer makes its folders: made now, as the writer would make them.
    EXPECT_EQ(platform::outputRefusal(tmp / "p" / "q" / "profile.json", {OutputWay::file, {}, true}), "");
    EXPECT_TRUE(fs::is_empty(tmp / "p" / "q"));
}

}  // namespace
}  // namespace output_target
