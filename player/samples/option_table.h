#pragma once
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "player/base/leading_numbers.h"
#include "player/base/option_warnings.h"

// Command-line options read by tables: one row per option gives its key, form, range, initial value
// and the field of the record it sets. Each part of the player keeps the table of the options it
// reads and the record they fill; the entry hands every argument to every table once at start.
// Numbers are read as the run options read theirs (player/base/leading_numbers.h): as far as they
// form a number ("150.9" reads as 150), an unsigned value's leading minus wrapping around to a
// large value that a clamp brings to its upper limit. What a table does not take as written (text
// after a number, a value that is no number, a number outside a row's set) it says as a warning
// naming the argument.
namespace sonnarius::samples {

// The value of one argument as a Custom row's reader gets it.
struct OptionValue {
    std::string_view argument;                     // the whole argument ("iobatch=3")
    std::string_view text;                         // its value ("3")
    std::vector<std::string>* warnings = nullptr;  // where warnings go; null: nowhere

    void warn(std::string_view what) const {
        if (warnings != nullptr) warnings->push_back(base::optionWarning(argument, what));
    }
    // An unsigned decimal number read from `part` of the value the way every option reads one;
    // warns when it is no number (`outcome` says what happens then) or text follows it.
    std::optional<std::uint32_t> readUnsigned(std::string_view part,
                                              std::string_view outcome = "the option is ignored") const {
        std::string_view rest;
        const auto v = base::readLeadingUnsigned(part, &rest);
        const std::string warning = base::numberReadingWarning(argument, part, v.has_value(), rest, outcome);
        if (!warning.empty() && warnings != nullptr) warnings->push_back(warning);
        return v;
    }
};

enum class OptionForm : std::uint8_t {
    Switch,      // the whole argument; sets the row's value
    OnOff,       // key=0 or key=1 exactly; any other text is not this option
    Flag,        // key=N: 0 off, any other number on
    Unsigned,    // key=N, unsigned 32-bit decimal
    Unsigned64,  // key=N, unsigned 64-bit decimal (a size in MiB: a leading minus is no size)
    Signed,      // key=N, signed 32-bit decimal
    Custom,      // key=text, read by the row's own reader
};

// How a number outside the row's range is treated.
enum class OptionRange : std::uint8_t { Any, Clamp, Ignore };

inline constexpr std::int64_t kNoStartDefault = std::numeric_limits<std::int64_t>::min();

template <class Record>
struct OptionRow {
    std::string_view key;
    OptionForm form;
    OptionRange range = OptionRange::Any;
    std::int64_t lo = 0, hi = 0;
    std::int64_t value = 0;                       // what a switch sets
    std::int64_t initial = 0;                     // the record's value before any option
    std::int64_t startDefault = kNoStartDefault;  // the value the program entry writes before its options
    void (*set)(Record&, std::int64_t) = nullptr;
    bool (*read)(Record&, const OptionValue&) = nullptr;  // Custom rows: false leaves the record
};

namespace option_detail {
template <auto Member>
struct FieldOf;
template <class R, class T, T R::*M>
struct FieldOf<M> {
    using Record = R;
    using Type = T;
};
template <class T>
struct IsAtomic : std::false_type {};
template <class T>
struct IsAtomic<std::atomic<T>> : std::true_type {};

template <auto Member>
void assign(typename FieldOf<Member>::Record& record, std::int64_t v) {
    using T = typename FieldOf<Member>::Type;
    if constexpr (IsAtomic<T>::value)
        (record.*Member).store(static_cast<typename T::value_type>(v));
    else
        record.*Member = static_cast<T>(v);
}

// Applies the range to a parsed number; false when the row ignores it.
template <class T>
bool fit(T& v, T lo, T hi, OptionRange range) {
    if (range == OptionRange::Clamp) v = v < lo ? lo : v > hi ? hi : v;
    return range != OptionRange::Ignore || (v >= lo && v <= hi);
}
}  // namespace option_detail

// The setter of one field (plain or atomic) of a record, for the `set` column.
template <auto Member>
inline constexpr auto field = &option_detail::assign<Member>;

// Row builders, one per form; `initial` is the record's value before any option, `start` the value
// the program entry writes before its command line (kNoStartDefault: none).
template <class Record>
using OptionSetter = void (*)(Record&, std::int64_t);

template <class Record>
constexpr OptionRow<Record> switchRow(std::string_view key, std::int64_t value, OptionSetter<Record> set,
                                      std::int64_t initial, std::int64_t start = kNoStartDefault) {
    return {key, OptionForm::Switch, OptionRange::Any, 0, 0, value, initial, start, set, nullptr};
}
template <class Record>
constexpr OptionRow<Record> onOffRow(std::string_view key, OptionSetter<Record> set, std::int64_t initial,
                                     std::int64_t start = kNoStartDefault) {
    return {key, OptionForm::OnOff, OptionRange::Any, 0, 0, 0, initial, start, set, nullptr};
}
template <class Record>
constexpr OptionRow<Record> flagRow(std::string_view key, OptionSetter<Record> set, std::int64_t initial) {
    return {key, OptionForm::Flag, OptionRange::Any, 0, 0, 0, initial, kNoStartDefault, set, nullptr};
}
template <class Record>
constexpr OptionRow<Record> unsignedRow(std::string_view key, OptionRange range, std::int64_t lo, std::int64_t hi,
                                        OptionSetter<Record> set, std::int64_t initial,
                                        std::int64_t start = kNoStartDefault) {
    return {key, OptionForm::Unsigned, range, lo, hi, 0, initial, start, set, nullptr};
}
template <class Record>
constexpr OptionRow<Record> unsigned64Row(std::string_view key, OptionRange range, std::int64_t lo, std::int64_t hi,
                                          OptionSetter<Record> set, std::int64_t initial) {
    return {key, OptionForm::Unsigned64, range, lo, hi, 0, initial, kNoStartDefault, set, nullptr};
}
template <class Record>
constexpr OptionRow<Record> signedRow(std::string_view key, OptionRange range, std::int64_t lo, std::int64_t hi,
                                      OptionSetter<Record> set, std::int64_t initial,
                                      std::int64_t start = kNoStartDefault) {
    return {key, OptionForm::Signed, range, lo, hi, 0, initial, start, set, nullptr};
}
// A row whose value has its own syntax; `set` (may be null) writes its initial value.
template <class Record>
constexpr OptionRow<Record> customRow(std::string_view key, bool (*read)(Record&, const OptionValue&),
                                      OptionSetter<Record> set = nullptr, std::int64_t initial = 0,
                                      std::int64_t start = kNoStartDefault) {
    return {key, OptionForm::Custom, OptionRange::Any, 0, 0, 0, initial, start, set, read};
}

namespace option_detail {
// Warns about a number that is not the whole value, or a value that is no number.
inline void warnAboutReading(const OptionValue& value, bool read, std::string_view rest) {
    const std::string warning = base::numberReadingWarning(value.argument, value.text, read, rest);
    if (!warning.empty() && value.warnings != nullptr) value.warnings->push_back(warning);
}
// Warns about a number a row with an Ignore range leaves.
template <class T>
void warnOutsideRange(const OptionValue& value, T v, std::int64_t lo, std::int64_t hi) {
    value.warn(std::to_string(v) + " lies outside " + std::to_string(lo) + ".." + std::to_string(hi) +
               "; the option is ignored");
}
}  // namespace option_detail

// Applies one argument to the record when a row of the table knows it; true when one did. What
// it does not take as written goes to `warnings` (when not null).
template <class Record>
bool applyOption(std::span<const OptionRow<Record>> table, std::string_view arg, Record& record,
                 std::vector<std::string>* warnings = nullptr) {
    using namespace option_detail;
    for (const OptionRow<Record>& row : table) {
        if (row.form == OptionForm::Switch) {
            if (arg != row.key) continue;
            row.set(record, row.value);
            return true;
        }
        if (arg.substr(0, row.key.size()) != row.key) continue;
        const OptionValue value{arg, arg.substr(row.key.size()), warnings};
        const std::string_view text = value.text;
        std::string_view rest;
        switch (row.form) {
            case OptionForm::OnOff:
                if (text != "0" && text != "1") continue;
                row.set(record, text == "1");
                return true;
            case OptionForm::Flag: {
                const auto v = base::readLeadingUnsigned(text, &rest);
                warnAboutReading(value, v.has_value(), rest);
                if (v) row.set(record, *v != 0);
                return true;
            }
            case OptionForm::Unsigned:
            case OptionForm::Unsigned64: {
                // Plain value and flag: GCC at -O1 takes a ternary of optionals for uninitialised.
                std::uint64_t v = 0;
                bool isRead = false;
                if (row.form == OptionForm::Unsigned) {
                    const auto narrow = base::readLeadingUnsigned(text, &rest);
                    isRead = narrow.has_value();
                    if (isRead) v = *narrow;
                } else {
                    const auto wide = base::readLeadingUnsigned64(text, &rest);
                    isRead = wide.has_value();
                    if (isRead) v = *wide;
                }
                warnAboutReading(value, isRead, rest);
                if (!isRead) return true;
                if (fit(v, static_cast<std::uint64_t>(row.lo), static_cast<std::uint64_t>(row.hi), row.range))
                    row.set(record, static_cast<std::int64_t>(v));
                else
                    warnOutsideRange(value, v, row.lo, row.hi);
                return true;
            }
            case OptionForm::Signed: {
                const std::optional<std::int32_t> read = base::readLeadingSigned(text, &rest);
                warnAboutReading(value, read.has_value(), rest);
                std::int64_t v = read.value_or(0);
                if (!read) return true;
                if (fit(v, row.lo, row.hi, row.range))
                    row.set(record, v);
                else
                    warnOutsideRange(value, v, row.lo, row.hi);
                return true;
            }
            case OptionForm::Custom: row.read(record, value); return true;
            case OptionForm::Switch: break;
        }
    }
    return false;
}

// Writes every row's initial value.
template <class Record>
void resetOptions(std::span<const OptionRow<Record>> table, Record& record) {
    for (const OptionRow<Record>& row : table)
        if (row.set) row.set(record, row.initial);
}

// Writes the values the program entry sets before it reads its command line.
template <class Record>
void applyStartDefaults(std::span<const OptionRow<Record>> table, Record& record) {
    for (const OptionRow<Record>& row : table)
        if (row.set && row.startDefault != kNoStartDefault) row.set(record, row.startDefault);
}

}  // namespace sonnarius::samples
