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

#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "platform/system_error.h"

namespace sonnarius::procedure {

std::map<std::string, std::string> parseKeyValues(std::string_view text) {
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t eq = line.find('=');
        if (eq != std::string_view::npos) values[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
        start = end + 1;
    }
    return values;
}

bool leadingNumber(std::string_view text, double& value) {
    static const locale_t classic = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string copy(text);  // strtod needs a terminated text; values may hold NUL bytes
    char* end = nullptr;
    errno = 0;
    const double parsed = ::strtod_l(copy.c_str(), &end, classic);
    if (end == copy.c_str()) return false;
    if (errno == ERANGE && std::isinf(parsed)) return false;
    value = parsed;
    return true;
}

double numberValue(const std::map<std::string, std::string>& values, const std::string& key) {
    const auto found = values.find(key);
    double value = 0.0;
    if (found == values.end() || !leadingNumber(found->second, value)) return 0.0;
    return value;
}

bool isLibraryNoise(std::string_view line) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    line.remove_prefix(start);
    for (const std::string_view prefix : {"ALSA lib ", "Cannot connect to server", "jack server is not running",
                                          "JackShmReadWritePtr"})
        if (line.substr(0, prefix.size()) == prefix) return true;
    return false;
}

std::string replaceHostWords(std::string_view text) {
    static constexpr std::string_view kWord = "player";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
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

std::string readWholeFile(const std::filesystem::path& path) {
    std::string text;
    if (platform::readRegularFile(path, std::size_t{64} << 20, text) != platform::RegularFileRead::ok) return {};
    return text;
}

std::string writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
    return platform::writeFileAtomically(path, bytes, platform::OutputOptions{platform::NewFileAccess::OwnerOnly, {}, 0, true});
}

}  // namespace sonnarius::procedure
