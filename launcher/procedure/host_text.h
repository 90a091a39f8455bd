#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

// The small text and file routines the engine executor shares between the host start and the
// stage exchange: the host's key=value files, its numbers (read in the C locale whatever the
// process locale is), its texts with the player's word replaced, and whole-file reads and writes.
// Pure or file-only; callable from any thread.
namespace sonnarius::procedure {

// One of the host's key=value answer files (ready.txt, result-<seq>.txt) as the launcher takes it:
// its lines as every reader of a line form takes them (DocumentLines: numbered from 1, ended by LF
// or CR LF), each "key=value" with the line it stood on; a line without "=" is passed over, the key
// is everything before the first "=", nothing is trimmed, a later key wins. A value the launcher
// cannot take is refused by the file and its line, showing what was found printable:
// "<file>:<line>: <key> holds no number: "abc"". The first refusal is kept; what comes after it is
// not taken (refused()).
class HostAnswer {
public:
    HostAnswer() = default;
    // `source`: the file as refusals name it (shownName of its path).
    HostAnswer(std::string_view text, std::string source);

    const std::string& source() const { return source_; }
    const std::map<std::string, std::string>& values() const { return values_; }
    // The value of `key`, or null.
    const std::string* find(const std::string& key) const;
    // The leading number of `key`'s value in the C locale (leadingNumber), 0 when there is no such
    // key; a value that holds none, or one out of a double's range, is refused and gives 0.
    double number(const std::string& key);
    // Refuses `key`'s value: "<file>:<line>: <what>", unless a refusal is kept already.
    void refuse(const std::string& key, std::string_view what);
    // The first refusal, or empty.
    const std::string& refused() const { return refused_; }

private:
    std::string source_;
    std::map<std::string, std::string> values_;
    std::map<std::string, std::uint32_t> lines_;
    std::string refused_;
};

// The largest answer file the launcher reads: the host's are a few KiB.
inline constexpr std::size_t kMaxHostAnswerBytes = std::size_t{1} << 20;

// Reads the host's answer file `path` as a text document is read (a regular file of at most
// kMaxHostAnswerBytes, never waited on, UTF-8 without a NUL: platform::readTextDocument). False with
// why, naming the file ("cannot read <path>: it is a FIFO, not a regular file", "<path> holds a NUL
// byte on line 3 (...)"), when it cannot be taken.
bool readHostAnswer(const std::filesystem::path& path, HostAnswer& answer, std::string& error);

// The leading number of a text as strtod reads it in the C locale; false when it holds none or it
// is out of a double's range.
bool leadingNumber(std::string_view text, double& value);

// Every "player", in any letter case, becomes "engine".
std::string replaceHostWords(std::string_view text);

// A line the host's sound libraries print on their own ("ALSA lib seq_hw.c:466:(snd_seq_hw_open)
// open /dev/snd/seq failed: ...", the JACK client's "Cannot connect to server socket ..."): never
// the reason the host gives for ending.
bool isLibraryNoise(std::string_view line);

// 64 lower-case hexadecimal digits, high nibble first.
std::string hexEncodeKey(const std::array<std::uint8_t, 32>& key);

// The largest table of the host's the launcher reads (a run's windows, the series' trace).
inline constexpr std::size_t kMaxHostTableBytes = std::size_t{64} << 20;

// The bytes of a regular file (links followed) of at most kMaxHostTableBytes; empty when it cannot
// be read, is larger or is no regular file (a FIFO is never waited on). For files looked through
// for the host's words, which may not be there; a table a result rests on goes through
// readHostTable.
std::string readWholeFile(const std::filesystem::path& path);
// A table the host wrote for a run (its windows, the series' trace), read as readWholeFile reads:
// false with why, naming the file ("cannot read <path>: it is a FIFO, not a regular file"), where
// readWholeFile gives nothing.
bool readHostTable(const std::filesystem::path& path, std::string& text, std::string& error);
// A file of the work folder the host reads: the bytes go to a temporary file of the writer's own
// first (mode 0600 for a new file), which then replaces the path by a rename (a link someone left
// there is replaced, never followed), so a reader sees the old file or the new one whole. The
// empty string, or what failed naming the file and the system's reason ("cannot write <path>:
// system error 28 (No space left on device)"): every caller acts on it, so no write fails unseen.
[[nodiscard]] std::string writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace sonnarius::procedure
