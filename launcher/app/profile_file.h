#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A settings file of sections and key=value lines, read and updated the way users of such files
// expect: sections and keys match without regard to case, blanks around keys and values are
// dropped, one pair of double (or single) quotes around a value is removed, lines starting with ';'
// or '#' are comments. Updating a key keeps every other line of the file as it was, so settings of
// other programs or sections survive a save. Pure text in, text out: any thread.
namespace sonnarius::app {

class ProfileDocument {
public:
    ProfileDocument() = default;
    // Lines that are neither a section, a comment, a blank line nor key=value are kept on saving
    // and reported in `problems` ("line 4: ...").
    static ProfileDocument parse(std::string_view text, std::vector<std::string>* problems = nullptr);

    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    // The line (from 1) `get` reads the key from, so that a value refused can be found; 0 for none.
    std::size_t lineOf(std::string_view section, std::string_view key) const;
    // Replaces the key's line in the section, or adds it at the section's end (adding the section
    // at the file's end when it is missing). The value is written between double quotes.
    void set(std::string_view section, std::string_view key, std::string_view value);
    // Removes the key's lines from the section; every other line stays as it was.
    void erase(std::string_view section, std::string_view key);

    // The file text: every line read keeps its own line end (LF or CR LF, as the program that
    // wrote it left it); added lines take the end of the file's first line, LF in an empty file.
    std::string text() const;

private:
    struct Line {
        std::string raw;
        bool crlf = false;  // the line ended in CR LF
        std::string section;  // lower case; the section the line lies in (a header: its own)
        std::string key;      // lower case; empty when the line holds no key
        std::string value;
        bool header = false;
    };
    std::vector<Line> lines_;
    bool crlfFile_ = false;  // the first line ended in CR LF: added lines do too
};

}  // namespace sonnarius::app
