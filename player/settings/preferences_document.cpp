#include "player/settings/preferences_document.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "common/char_codes.h"
#include "common/json_escape.h"
#include "platform/atomic_file.h"

namespace sonnarius::settings {

namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The reader's words for the document it reads: the organ preferences' fixed messages, or the
// setter file's, which say where in the file the reader stopped.
struct ReaderWords {
    const char* end;
    const char* invalid;
    const char* integer;
    const char* duplicate;
    const char* malformed;
    const char* nonAscii;
    bool where;  // " (at offset <n>)" after each message
};

constexpr ReaderWords kPreferenceWords{"Unexpected end of organ preferences",
                                       "Invalid organ preferences JSON",
                                       "Expected integer in organ preferences",
                                       "Duplicate organ-preference key",
                                       "Malformed organ-preferences map",
                                       "Unexpected non-ASCII Unicode escape in organ preferences",
                                       false};
constexpr ReaderWords kSetterFileWords{"the setter file ends before its object does",
                                       "the setter file is not valid JSON",
                                       "the setter file holds no integer where one belongs",
                                       "the setter file names a key twice",
                                       "the setter file's object is malformed",
                                       "the setter file holds a \\u escape above 0x7F",
                                       true};

class PreferencesReader {
public:
    explicit PreferencesReader(std::string_view text, const ReaderWords& words = kPreferenceWords)
        : text_(text), words_(words) {}

    // The next non-blank character, not consumed; the end of the text fails.
    char skipWhitespace() {
        while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
        if (pos_ >= text_.size()) failHere(words_.end);
        return text_[pos_];
    }

    bool onlyWhitespaceLeft() {
        while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
        return pos_ >= text_.size();
    }

    void expect(char c) {
        if (skipWhitespace() != c) failHere(words_.invalid);
        ++pos_;
    }

    std::string readString() {
        expect('"');
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) failHere("Unterminated JSON string");
            const char c = text_[pos_++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) failHere("Invalid control character in JSON");
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= text_.size()) failHere("Truncated JSON escape");
            const char e = text_[pos_++];
            if (const int v = shortJsonEscapeValue(e); v >= 0) {
                out.push_back(static_cast<char>(v));
                continue;
            }
            switch (e) {
                case 'u': out.push_back(readAsciiEscape()); break;
                default: failHere("Invalid JSON escape");
            }
        }
    }

    int readInteger() {
        skipWhitespace();
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        if (pos_ == start) failHere(words_.integer);
        long long value = 0;
        for (std::size_t i = start; i < pos_; ++i) {
            value = value * 10 + (text_[i] - '0');
            if (value > 2147483647LL) throw std::out_of_range("stoi argument out of range");
        }
        return static_cast<int>(value);
    }

    PreferenceValues readValueMap() {
        expect('{');
        PreferenceValues map;
        if (skipWhitespace() == '}') {
            ++pos_;
            return map;
        }
        for (;;) {
            std::string key = readString();
            expect(':');
            std::string value = readString();
            if (!map.emplace(std::move(key), std::move(value)).second) failHere(words_.duplicate);
            const char c = skipWhitespace();
            ++pos_;
            if (c == '}') return map;
            if (c != ',') failHere(words_.malformed);
        }
    }

    void consume() { ++pos_; }

private:
    [[noreturn]] void failHere(const char* message) const {
        if (!words_.where) fail(message);
        throw std::runtime_error(std::string(message) + " (at offset " + std::to_string(pos_) + ")");
    }

    char readAsciiEscape() {
        if (text_.size() - pos_ < 4) failHere("Truncated Unicode escape");
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigitValue(text_[pos_++]);
            if (digit < 0) failHere("Invalid JSON escape");
            value = value * 16 + static_cast<unsigned>(digit);
        }
        if (value > 0x7F) {
            pos_ -= 6;  // where the escape begins
            failHere(words_.nonAscii);
        }
        return static_cast<char>(value);
    }

    std::string_view text_;
    const ReaderWords& words_;
    std::size_t pos_ = 0;
};

}  // namespace

PreferenceValues parseFlatStringMap(std::string_view text) {
    PreferencesReader reader(text, kSetterFileWords);
    PreferenceValues values = reader.readValueMap();
    if (!reader.onlyWhitespaceLeft()) fail("the setter file holds more after its object");
    return values;
}

PreferenceValues parsePreferencesDocument(std::string_view text, std::string_view formatName, std::string_view organId,
                                          bool checkOrganId) {
    PreferencesReader reader(text);
    reader.expect('{');
    bool haveFormat = false;
    bool haveVersion = false;
    bool haveOrganId = false;
    bool haveValues = false;
    PreferenceValues values;
    for (;;) {
        if (reader.skipWhitespace() == '}') {  // an empty object, or after a trailing comma
            reader.consume();
            break;
        }
        const std::string key = reader.readString();
        reader.expect(':');
        if (key == "format") {
            const std::string format = reader.readString();
            if (haveFormat || format != formatName) fail("Wrong format");
            haveFormat = true;
        } else if (key == "schemaVersion") {
            const int version = reader.readInteger();
            if (haveVersion || version != 1) fail("Unsupported preferences version");
            haveVersion = true;
        } else if (key == "organId") {
            const std::string id = reader.readString();
            if (haveOrganId || (checkOrganId && id != organId)) fail("Preferences belong to another organ");
            haveOrganId = true;
        } else if (key == "values") {
            if (haveValues) fail("Duplicate values");
            values = reader.readValueMap();
            haveValues = true;
        } else {
            throw std::runtime_error("Unexpected organ-preferences property: " + key);
        }
        const char c = reader.skipWhitespace();
        reader.consume();
        if (c == '}') break;
        if (c != ',') fail("Malformed preferences document");
    }
    if (!reader.onlyWhitespaceLeft() || !(haveFormat && haveVersion && haveOrganId && haveValues))
        fail("Incomplete organ preferences");
    return values;
}

std::string formatPreferencesDocument(std::string_view organId, const PreferenceValues& values,
                                      std::string_view formatName) {
    std::string out = "{\n";
    out += "  \"format\": \"" + escapeJsonString(formatName) + "\",\n";
    out += "  \"schemaVersion\": 1,\n";
    out += "  \"organId\": \"" + escapeJsonString(organId) + "\",\n";
    out += "  \"values\": {\n";
    std::size_t left = values.size();
    for (const auto& [key, text] : values) {
        out += "    \"" + escapeJsonString(key) + "\": \"" + escapeJsonString(text) + "\"";
        out += --left > 0 ? ",\n" : "\n";
    }
    out += "  }\n}\n";
    return out;
}

PreferenceValues readPreferencesFile(const std::filesystem::path& path, std::string_view organId,
                                     std::string_view formatName, bool checkOrganId) {
    if (path.empty()) return {};
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return {};
    // Anything else that cannot be read whole (a failed look-up, a folder) may still hold a good
    // document: the caller must not write a fresh one over it.
    if (ec || status.type() != std::filesystem::file_type::regular)
        throw PreferencesReadError("Cannot open organ preferences");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PreferencesReadError("Cannot open organ preferences");
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) throw PreferencesReadError("Cannot open organ preferences");
    if (static_cast<std::uint64_t>(size) > kMaxPreferencesFileBytes) fail("Organ preferences exceed maximum size");
    in.seekg(0, std::ios::beg);
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), size);
    if (in.bad()) throw PreferencesReadError("Cannot open organ preferences");
    text.resize(static_cast<std::size_t>(in.gcount()));
    return parsePreferencesDocument(text, formatName, organId, checkOrganId);
}

std::string writePreferencesFile(const std::filesystem::path& path, std::string_view organId,
                                 const PreferenceValues& values, std::string_view formatName) {
    if (path.empty() || organId.empty()) return "no organ preferences are bound";
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return "cannot create the folder " + path.parent_path().string() + ": " + ec.message();
    }
    const std::string document = formatPreferencesDocument(organId, values, formatName);
    // A document the reader would refuse as too large would be set aside as damaged at the next start.
    if (document.size() > kMaxPreferencesFileBytes)
        return "cannot write " + path.string() + ": the organ preferences would hold " + std::to_string(document.size()) +
               " bytes, more than the " + std::to_string(kMaxPreferencesFileBytes) + " they may";
    return platform::writeFileAtomically(path, document);
}

}  // namespace sonnarius::settings
