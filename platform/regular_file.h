#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/file_kind.h"

// Reading a small document the user names (a profile file) whole, without ever waiting on or
// running out of memory over something that is no file: a FIFO, a device, a folder.
namespace sonnarius::platform {

enum class RegularFileRead { ok, cannotOpen, notRegular, tooLarge, readFailed };

// Reads all of `path` into `text` when it is a regular file (links are followed) of at most
// `limit` bytes; anything else is refused without reading. Opening never blocks (a FIFO without
// a writer is refused, not waited for). The file becomes an input of the run (noteReadFile), unless
// the run wrote it itself.
RegularFileRead readRegularFile(const std::filesystem::path& path, std::size_t limit, std::string& text);

// How the read of a text document ended: readRegularFile's results, and otherEncoding for a file
// that is no UTF-8 text (common/document_text.h: UTF-16 or UTF-32, or a NUL byte in it); `text`
// then holds its bytes as read, and documentEncodingRefusal(text) says what keeps them from being text.
enum class DocumentRead { ok, cannotOpen, notRegular, tooLarge, readFailed, otherEncoding };

// A text document (an organ project, a logic document, a profile, a plan, a script, a settings
// file) read whole as readRegularFile reads it, then taken by the one rule of documents
// (takeDocumentText). Every reader of a document reads it here, or through a reader built on
// this one, so that all read one document alike; a caller that words the results itself is
// made by the compiler to word otherEncoding too.
DocumentRead readTextDocument(const std::filesystem::path& path, std::size_t limit, std::string& text);

// The rule for bytes that came from elsewhere (the mounted container's copy of a document): a
// UTF-8 byte-order mark removed, ok; otherEncoding, the bytes kept, for UTF-16 or UTF-32 text and
// for bytes that hold a NUL.
DocumentRead takeDocumentText(std::string& bytes);


// What `path` is when it is there but no regular file (links followed), in words that follow the
// path: "is a FIFO, not a regular file"; empty for a regular file and for a path that is not there
// or cannot be looked at (the reader that opens it says why). Looks without opening it, so that a
// FIFO is never waited on and a device never touched.
std::string notRegularFileText(const std::filesystem::path& path);

// Hands the bytes of `path` to `take` in pieces of at most 1 MiB, with readRegularFile's refusals
// (links followed, never waiting, a regular file only), so that a file of any size is read in
// bounded memory (a checksum of a recording). What is read is the file as it was opened: `limit`
// and its size then bound the read, and a file that grows past that size while it is read is
// refused as tooLarge rather than followed without end. The file becomes an input of the run.
RegularFileRead streamRegularFile(const std::filesystem::path& path, std::uint64_t limit,
                                  const std::function<void(const std::uint8_t* bytes, std::size_t size)>& take);

// Reads a file a stopped run of this system left, in order to restore what it changed or to clean
// up after it (a work folder's mark and its record of the server's period, the note of a save it
// did not finish): as readRegularFile reads, but never through a link (cannotOpen, errno ELOOP) and
// only a file of this user's (notRegular otherwise). What is read here is no input of the run: it
// keeps nothing from being removed, so a cleanup that reads before it removes reads here, and a
// folder never stays for the record read to clean it up.
RegularFileRead readLeftFile(const std::filesystem::path& path, std::size_t limit, std::string& text);

// Why a read of `path` gave no bytes (`error`: errno as the read left it), in the words that end
// "cannot read <path>: ...": the system's reason for an open or a read that failed ("No such file or
// directory", "Is a directory" for a folder), "it is a FIFO, not a regular file" (any other kind,
// named by looking at the path again, never opening it), "it is larger than <limit> bytes", and for
// streamRegularFile without a limit (UINT64_MAX) "it grew while it was read".
std::string readRefusalText(RegularFileRead result, const std::filesystem::path& path, std::uint64_t limit, int error);

// Reads an open descriptor to its end into `text`, at most `limit` bytes (tooLarge beyond);
// `expected` is the size the file is said to have, so that the buffer is made once.
RegularFileRead readToEnd(int descriptor, std::size_t limit, std::string& text, std::size_t expected);

}  // namespace sonnarius::platform
