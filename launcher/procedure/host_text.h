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

// Lines end at a line feed (one carriage return before it is dropped); a line without "=" is
// skipped; the key is everything before the first "=", nothing is trimmed; a later key wins.
std::map<std::string, std::string> parseKeyValues(std::string_view text);

// The leading number of the value as strtod reads it in the C locale; 0 for a missing key, a value
// without a number, or one out of a double's range.
double numberValue(const std::map<std::string, std::string>& values, const std::string& key);
// The same conversion of one text; false when it holds no leading number or it is out of range.
bool leadingNumber(std::string_view text, double& value);

// Every "player", in any letter case, becomes "engine".
std::string replaceHostWords(std::string_view text);

// A line the host's sound libraries print on their own ("ALSA lib seq_hw.c:466:(snd_seq_hw_open)
// open /dev/snd/seq failed: ...", the JACK client's "Cannot connect to server socket ..."): never
// the reason the host gives for ending.
bool isLibraryNoise(std::string_view line);

// 64 lower-case hexadecimal digits, high nibble first.
std::string hexEncodeKey(const std::array<std::uint8_t, 32>& key);

// The bytes of a regular file (links followed) of at most 64 MiB; empty when it cannot be read, is
// larger or is no regular file (a FIFO is never waited on).
std::string readWholeFile(const std::filesystem::path& path);
// A file of the work folder the host reads: the bytes go to a temporary file of the writer's own
// first (mode 0600 for a new file), which then replaces the path by a rename (a link someone left
// there is replaced, never followed), so a reader sees the old file or the new one whole. The
// empty string, or what failed naming the file and the system's reason ("cannot write <path>:
// system error 28 (No space left on device)"): every caller acts on it, so no write fails unseen.
[[nodiscard]] std::string writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace sonnarius::procedure
