/*
 * Turns the host's files into values the launcher can use, and writes files for it. An answer file
 * goes through readHostAnswer, which builds a HostAnswer of keys, values and line numbers;
 * number() then parses a value on demand and records the first refusal, which the caller looks up
 * afterwards. Tables and free text are read whole under a larger size limit. Apart from a C locale
 * created once, the functions share no state, so a HostAnswer belongs to whoever holds it.
 */
#include "launcher/procedure/host_text.h"
#include "common/shown_name.h"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/document_lines.h"
#include "common/document_text.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "platform/system_error.h"

namespace sonnarius::procedure {

namespace {

// "cannot read <path>: <why>" of a read that gave no bytes, errno as the read left it.
std::string readFailure(platform::RegularFileRead result, const std::filesystem::path& path,
                        std::size_t limit = kMaxHostAnswerBytes) {
    // Taken before any text is built, since the calls below may change errno.
    const int error = errno;
    return "cannot read " + shownName(path) + ": " + platform::readRefusalText(result, path, limit, error);
}

}  // namespace

// Splits at the first "=" alone, so "a=b=c" gives key "a" with value "b=c", and "=x" is stored
// under the empty key.
HostAnswer::HostAnswer(std::string_view text, std::string source) : source_(std::move(source)) {
    DocumentLines lines(text, source_);
    while (lines.next()) {
        const std::string_view line = lines.line();
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string key(line.substr(0, eq));
        values_[key] = std::string(line.substr(eq + 1));
        // Overwritten together with the value, so a refusal names the line whose value won.
        lines_[key] = lines.number();
    }
}

const std::string* HostAnswer::find(const std::string& key) const {
    const auto found = values_.find(key);
    return found == values_.end() ? nullptr : &found->second;
}

double HostAnswer::number(const std::string& key) {
    const std::string* value = find(key);
    double number = 0.0;
    if (value == nullptr) return 0.0;
    if (leadingNumber(*value, number)) return number;
    refuse(key, escapedText(key) + " holds no number: " + quotedText(*value, 40));
    return 0.0;
}

// A key that stood on no line is refused by the file name alone.
void HostAnswer::refuse(const std::string& key, std::string_view what) {
    if (!refused_.empty()) return;
    const auto line = lines_.find(key);
    refused_ = line == lines_.end() ? source_ + ": " + std::string(what) : lineRefusal(source_, line->second, what);
}

// The answer is replaced as a whole on success, earlier refusal included, and left untouched on
// failure.
bool readHostAnswer(const std::filesystem::path& path, HostAnswer& answer, std::string& error) {
    std::string text;
    const platform::DocumentRead read = platform::readTextDocument(path, kMaxHostAnswerBytes, text);
    switch (read) {
        case platform::DocumentRead::ok: answer = HostAnswer(text, shownName(path)); return true;
        case platform::DocumentRead::otherEncoding: error = shownName(path) + " " + documentEncodingRefusal(text); return false;
        case platform::DocumentRead::cannotOpen: error = readFailure(platform::RegularFileRead::cannotOpen, path); return false;
        case platform::DocumentRead::notRegular: error = readFailure(platform::RegularFileRead::notRegular, path); return false;
        case platform::DocumentRead::tooLarge: error = readFailure(platform::RegularFileRead::tooLarge, path); return false;
        case platform::DocumentRead::readFailed: error = readFailure(platform::RegularFileRead::readFailed, path); return false;
    }
    return false;
}

bool leadingNumber(std::string_view text, double& value) {
    static const locale_t classic = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string copy(text);  // strtod needs a terminated text; values may hold NUL bytes
    char* end = nullptr;
    // strtod sets errno on a range error but doesn't clear it on success, so an old ERANGE would
    // be misread below.
    errno = 0;
    const double parsed = ::strtod_l(copy.c_str(), &end, classic);
    if (end == copy.c_str()) return false;
    // ERANGE also reports underflow, which is accepted: "1e999" is refused, while "1e-400" passes
    // as zero or a tiny number. Trailing text is ignored, so "12abc" gives 12.
    if (errno == ERANGE && std::isinf(parsed)) return false;
    value = parsed;
    return true;
}

// Leading blanks are skipped and the prefixes compared case-sensitively; a blank line is not
// noise.
bool isLibraryNoise(std::string_view line) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    line.remove_prefix(start);
    for (const std::string_view prefix : {"ALSA lib ", "Cannot connect to server", "jack server is not running",
                                          "JackShmReadWritePtr"})
        if (line.substr(0, prefix.size()) == prefix) return true;
    return false;
}

// Matches inside longer words too: "Players" becomes "engines". Both words have six letters, so
// the length stays the same and the reservation is exact.
std::string replaceHostWords(std::string_view text) {
    static constexpr std::string_view kWord = "player";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Written as a sum because text.size() - kWord.size() would wrap round for a text shorter
        // than the word.
        bool match = i + kWord.size() <= text.size();
        for (std::size_t k = 0; match && k < kWord.size(); ++k) {
            const char c = text[i + k];
            match = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == kWord[k];
        }
        if (match) {
            out += "engine";
            i += kWord.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Byte 0x3c gives 3 from the shift and 12 from the mask, hence "3c".
std::string hexEncodeKey(const std::array<std::uint8_t, 32>& key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (const std::uint8_t b : key) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// An empty file and a failed read look the same to the caller.
std::string readWholeFile(const std::filesystem::path& path) {
    std::string text;
    if (platform::readRegularFile(path, kMaxHostTableBytes, text) != platform::RegularFileRead::ok) return {};
    return text;
}

bool readHostTable(const std::filesystem::path& path, std::string& text, std::string& error) {
    const platform::RegularFileRead read = platform::readRegularFile(path, kMaxHostTableBytes, text);
    if (read == platform::RegularFileRead::ok) return true;
    text.clear();
    // errno must still be the read's here, and the table limit is passed so that a refusal doesn't
    // go by the smaller answer limit.
    error = readFailure(read, path, kMaxHostTableBytes);
    return false;
}

std::string writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
    return platform::writeFileAtomically(path, bytes, platform::OutputOptions{platform::NewFileAccess::OwnerOnly, {}, 0, true});
}

}  // namespace sonnarius::procedure
