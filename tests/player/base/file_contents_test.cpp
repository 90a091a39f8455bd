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

TEST(ReadDocument, ContainerFirstThenDisk) {
    fixtures::TempFolder tmp;
    fixtures::writeWholeFile(tmp / "a.json", "from disk");
    fixtures::writeWholeFile(tmp / "b.json", "{}\r\n");
    {
        HookGuard hook(containerHoldsOnlyA);
        EXPECT_EQ(base::readDocument(tmp / "a.json"), "from container");
        EXPECT_EQ(base::readDocument(tmp / "b.json"), "{}\r\n");
        EXPECT_EQ(base::readDocument(tmp / "a.json", kMaxDocumentBytes, DocumentOrigin::diskOnly), "from disk");
    }
    EXPECT_EQ(base::readDocument(tmp / "a.json"), "from disk");
}

// Every document is read by one rule, whatever it is: an editor's UTF-8 byte-order mark is no part
// of its text, UTF-16 or UTF-32 text is refused saying what it begins with, and a NUL byte by its
// line.
TEST(ReadDocument, ReadsUtf8TextAndRefusesOtherEncodingsByName) {
    fixtures::TempFolder tmp;
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;  // what is read; empty: refused with `why`
        std::string why;
    };
    const Case cases[] = {
        {"plain", "{\"a\": 1}", "{\"a\": 1}", ""},
        {"UTF-8 mark", "\xEF\xBB\xBF{\"a\": 1}", "{\"a\": 1}", ""},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", "", ""},
        {"UTF-16LE mark", std::string("\xFF\xFE{\0}\0", 6), "",
         "begins with a UTF-16LE byte-order mark: documents are read as UTF-8"},
        {"UTF-16BE mark", std::string("\xFE\xFF\0{\0}", 6), "",
         "begins with a UTF-16BE byte-order mark: documents are read as UTF-8"},
        {"UTF-32LE mark", std::string("\xFF\xFE\0\0{\0\0\0", 8), "",
         "begins with a UTF-32LE byte-order mark: documents are read as UTF-8"},
        {"UTF-32BE mark", std::string("\0\0\xFE\xFF\0\0\0{", 8), "",
         "begins with a UTF-32BE byte-order mark: documents are read as UTF-8"},
        {"UTF-16LE without a mark", std::string("{\0\"\0a\0", 6), "",
         "begins with zero bytes between its characters, as UTF-16LE text does: documents are read as UTF-8"},
        {"UTF-32BE without a mark", std::string("\0\0\0{", 4), "",
         "begins with zero bytes between its characters, as UTF-32BE text does: documents are read as UTF-8"},
        // A NUL anywhere else: its line, shown printable (the rest of a message once stopped there).
        {"NUL in a value", std::string("midi=a.mid\r\nworkers=2\0\r\nruns=1\n", 31), "",
         "holds a NUL byte on line 2 (\"workers=2\\u0000\"): a text document has none"},
        {"NUL after the text", std::string("{\"a\": 1}\n\0", 10), "",
         "holds a NUL byte on line 2 (\"\\u0000\"): a text document has none"},
        {"NUL after a UTF-8 mark", std::string("\xEF\xBB\xBFon 60 @0ms\0", 14), "",
         "holds a NUL byte on line 1 (\"on 60 @0ms\\u0000\"): a text document has none"},
        {"NUL in a long line", std::string(100, 'a') + std::string(1, '\0') + std::string(100, 'b'), "",
         "holds a NUL byte on line 1 (\"…" + std::string(40, 'a') + "\\u0000" + std::string(40, 'b') +
             "…\"): a text document has none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = tmp / "doc.json";
        fixtures::writeWholeFile(file, c.bytes);
        try {
            EXPECT_EQ(base::readDocument(file), c.text);
            EXPECT_EQ(c.why, "");
        } catch (const DocumentRefused& e) {
            EXPECT_EQ(e.why(), c.why);
            EXPECT_EQ(e.what(), file.string() + " " + c.why);
        }
    }
}

// Documents are read without waiting on them and without end from nothing: a FIFO nobody writes,
// a link to /dev/zero and a folder are refused as what they are, a file over the bound by its size;
// the look before loading (documentRefusal) says the same without opening anything.
TEST(ReadDocument, OnlyRegularFilesOfBoundedSizeAreRead) {
    fixtures::TempFolder tmp;
    fixtures::WaitingFifo fifo(tmp / "fifo.json");
    std::filesystem::create_symlink("/dev/zero", tmp / "zero.json");
    std::filesystem::create_directory(tmp / "folder.json");
    fixtures::writeWholeFile(tmp / "large.json", std::string(2000, ' '));
    fixtures::writeWholeFile(tmp / "small.json", "{}");
    struct Case {
        std::string name;
        std::string refusal;  // what readDocument and documentRefusal say after the file; empty: it reads
    };
    const std::vector<Case> cases = {
        {"fifo.json", "is a FIFO, not a regular file"},
        {"zero.json", "is a character device, not a regular file"},
        {"folder.json", "is a folder, not a file"},
        {"large.json", "is larger than 1000 bytes, the most a document may have"},
        {"missing.json", "does not exist"},
        {"small.json", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string thrown;
        try {
            EXPECT_EQ(base::readDocument(tmp / c.name, 1000), "{}");
        } catch (const DocumentRefused& e) {
            thrown = e.what();
        }
        EXPECT_EQ(thrown, c.refusal.empty() ? "" : (tmp / c.name).string() + " " + c.refusal);
        EXPECT_EQ(base::documentRefusal(tmp / c.name, 1000), c.refusal);
    }
    EXPECT_FALSE(fifo.readerWaited());
}
