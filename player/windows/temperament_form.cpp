/*
 * Prepares the temperament form's first contents and turns what was typed back into a record or a
 * refusal. The opening state decides the path of a later save: a non-empty editing id updates that
 * temperament, an empty one creates a new record. Checking runs from clipping and trimming through
 * number parsing to the comparison with the existing temperaments, and the first failure ends it.
 * Nothing is written here; the caller receives the record.
 */
#include "player/windows/temperament_form.h"

#include <charconv>
#include <cmath>
#include <cwctype>
#include <system_error>

#include "common/number_text.h"
#include "platform/text.h"
#include "player/settings/temperament.h"
#include "player/windows/window_numbers.h"

namespace sonnarius::windows {

TemperamentFormStart temperamentFormStart(const std::string& current,
                                          const std::vector<settings::CustomTemperament>& customs) {
    TemperamentFormStart start;
    // An own temperament is looked up before a built-in one. For a built-in one the editing id
    // stays empty, so saving creates a new record; if neither matches, all cents stay 0.
    if (const settings::CustomTemperament* own = settings::findCustomTemperament(customs, current)) {
        start.editingId = own->id;
        start.name = own->displayName;
        start.cents = own->cents;
    } else if (const settings::Temperament* builtin = settings::findTemperament(current)) {
        start.cents = builtin->cents;
    }
    return start;
}

std::string centsText(double cents) { return windowNumber(cents, 3); }

std::wstring clipUtf16(std::wstring_view text, std::size_t limit) {
    std::size_t units = 0;
    std::size_t end = 0;
    for (; end < text.size(); ++end) {
        // A character above 0xFFFF takes two UTF-16 units. With a limit of 3, two such characters
        // are cut to one, since the second would need units 3 and 4.
        const std::size_t width = static_cast<std::uint32_t>(text[end]) > 0xFFFF ? 2 : 1;
        if (units + width > limit) break;
        units += width;
    }
    return std::wstring(text.substr(0, end));
}

std::wstring trimTemperamentName(std::wstring_view name) {
    // The end is trimmed first, so that for a name of blanks only it reaches 0 and the loop at the
    // front has nothing left to read.
    std::size_t end = name.size();
    while (end > 0 && std::iswspace(static_cast<wint_t>(name[end - 1])) != 0) --end;
    std::size_t begin = 0;
    while (begin < end && (name[begin] == L' ' || name[begin] == L'\t' || name[begin] == L'\r' || name[begin] == L'\n'))
        ++begin;
    return std::wstring(name.substr(begin, end - begin));
}

std::optional<double> parseTypedNumber(std::wstring_view text) {
    // Typed numbers are read the same in every locale: a decimal comma is a point.
    std::string narrow;
    for (const wchar_t c : text) {
        // Refused before the cast, which could otherwise turn a wide character into an unrelated
        // narrow one.
        if (c > 0x7F) return std::nullopt;
        narrow.push_back(c == L',' ? '.' : static_cast<char>(c));
    }
    std::size_t at = 0;
    while (at < narrow.size() && (narrow[at] == ' ' || narrow[at] == '\t')) ++at;
    // from_chars accepts neither leading blanks nor a plus sign, so both are stepped over by hand.
    if (at < narrow.size() && narrow[at] == '+') ++at;
    double value = 0;
    const char* end = narrow.data() + narrow.size();
    const auto result = std::from_chars(narrow.data() + at, end, value);
    if (result.ec != std::errc()) return std::nullopt;
    // Only white space may follow the number. "1,234.5" becomes "1.234.5", parses as 1.234 and is
    // refused for the rest, ".5".
    for (const char* p = result.ptr; p != end; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return std::nullopt;
    // from_chars also reads "inf" and "nan", which are turned away here.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> parseCentsField(std::wstring_view text) {
    const auto value = parseTypedNumber(text);
    if (!value || std::fabs(*value) > 100) return std::nullopt;
    return value;
}

namespace {
bool hasControlCharacter(std::wstring_view name) {
    for (const wchar_t c : name)
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return true;
    return false;
}
}  // namespace

std::variant<settings::CustomTemperament, TemperamentRefusal> checkTemperamentForm(
    const std::wstring& name, const std::array<std::wstring, 12>& centsFields, const std::string& editingId,
    const std::vector<settings::CustomTemperament>& customs, const std::filesystem::path& folder) {
    settings::CustomTemperament record;
    record.displayName = trimTemperamentName(clipUtf16(name, kTemperamentNameReadLimit));
    record.name = wideToUtf8OrEmpty(record.displayName);
    // Measured after trimming, so blanks around the name do not count towards the 80 units.
    const std::size_t units = utf16Length(record.displayName);
    // A line break or other control character inside the name would make the stored document one
    // the temperament list refuses to read back.
    if (units < 1 || units > 80 || record.name.empty() || hasControlCharacter(record.displayName))
        return TemperamentRefusal{kTemperamentNameMessage};
    for (std::size_t i = 0; i < 12; ++i) {
        const auto cents = parseCentsField(clipUtf16(centsFields[i], kCentsReadLimit));
        if (!cents) return TemperamentRefusal{kTemperamentCentsMessage, static_cast<int>(i)};
        record.cents[i] = *cents;
    }
    if (!editingId.empty()) {
        const settings::CustomTemperament* edited = settings::findCustomTemperament(customs, editingId);
        // The edited temperament is no longer in the list; the silent refusal keeps the save from
        // creating it anew.
        if (edited == nullptr) return TemperamentRefusal{"", -1, true};
        // The id and path are kept, so a renamed temperament stays in its file.
        record.id = edited->id;
        record.path = edited->path;
    } else {
        record.id = settings::customTemperamentId(record.name);
        record.path = folder / (record.id + ".json");
        // With an error code, exists does not throw; a query that fails counts as no file there.
        std::error_code ignored;
        if (settings::findCustomTemperament(customs, record.id) != nullptr || std::filesystem::exists(record.path, ignored))
            return TemperamentRefusal{kTemperamentIdTakenMessage};
    }
    // The id comparison leaves out the record itself, so an edit may keep its name.
    for (const settings::CustomTemperament& other : customs)
        if (other.id != record.id && other.displayName == record.displayName)
            return TemperamentRefusal{kTemperamentNameTakenMessage};
    return record;
}

}  // namespace sonnarius::windows
