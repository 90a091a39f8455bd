/*
 * Turns the text of a series plan into a SeriesPlan and judges it. readSeriesPlan loads the file,
 * parseSeriesPlan hands each key and value to assign, and validate checks the ranges once the
 * reading ended without an error. A bad value travels as PlanValueError, which is caught here and
 * becomes the plan's error text. The plan's `lines` remember where a key was set, so that messages
 * can name the line or say that a default is at fault. fitPlanManuals comes last, when the organ's
 * manuals are known, and relies on the same record.
 */
#include "player/measure/series_plan.h"
#include "common/document_text.h"
#include "common/shown_name.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "common/number_text.h"
#include "platform/regular_file.h"
#include "platform/run_files.h"
#include "player/measure/key_value_lines.h"
#include "player/measure/series_numbers.h"
#include "player/pages/stream_options.h"

namespace sonnarius::measure {

namespace {

// A plan is a few dozen lines; anything this large is not one.
constexpr std::size_t kMaxPlanBytes = 1 << 20;

// A conversion failure that stops the reading; carries the conversion's message.
struct PlanValueError {
    // The reason alone: parseSeriesPlan adds the key, the value and the line when it catches this.
    std::string message;
};

// A number is the whole value (or list item), as written: "1,5" is no run length, "30s" no count,
// and neither a blank around it (" 1") nor a sign it does not need ("+2", a count's "-1") is
// passed over.
void wholeNumber(std::string_view text, std::size_t used) {
    // `used` counts from the start of the text, so whatever lies behind it is the tail: "30s" uses
    // 2 characters and reports "s".
    if (used < text.size())
        throw PlanValueError{"text after the number: " + quotedText(text.substr(used))};
}

std::uint32_t unsignedValue(std::string_view text) {
    // The form is judged before the parse because parseUnsigned32 itself skips leading blanks and
    // takes a plus sign. It also gives "-1" the words about the sign instead of the parser's "out
    // of range".
    if (std::string form = numberFormProblem(text, true); !form.empty()) throw PlanValueError{std::move(form)};
    std::uint32_t value = 0;
    NumberError error;
    std::size_t used = 0;
    if (!parseUnsigned32(text, value, error, &used)) throw PlanValueError{error.message};
    wholeNumber(text, used);
    return value;
}

double doubleValue(std::string_view text) {
    // With `count` false a minus sign passes, which the limits switched off by -1 need. "inf" and
    // "nan" convert here as well; checkNumbers refuses them later.
    if (std::string form = numberFormProblem(text, false); !form.empty()) throw PlanValueError{std::move(form)};
    double value = 0.0;
    NumberError error;
    std::size_t used = 0;
    if (!parseDouble(text, value, error, &used)) throw PlanValueError{error.message};
    wholeNumber(text, used);
    return value;
}

// A text value as written: blanks around it would be part of a path or a name without being seen.
std::string textValue(std::string_view text) {
    if (std::string blanks = blanksAroundProblem(text, "value"); !blanks.empty()) throw PlanValueError{std::move(blanks)};
    return std::string(text);
}

// Splits at ',', skipping empty items.
template <typename Convert>
auto listOf(std::string_view text, Convert convert) {
    // The element type follows from what the converter returns, so one splitter serves counts and
    // floating numbers.
    std::vector<decltype(convert(text))> values;
    std::size_t start = 0;
    // The start may equal the size once, after a trailing comma or for an empty text; that pass
    // sees an empty item and then ends the loop. "1,,2," gives 1 and 2, and "," gives an empty
    // list.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view item = text.substr(start, comma - start);
        if (!item.empty()) values.push_back(convert(item));
        start = comma + 1;
    }
    return values;
}

std::vector<std::uint32_t> unsignedList(std::string_view text) { return listOf(text, unsignedValue); }

std::vector<double> doubleList(std::string_view text) { return listOf(text, doubleValue); }

// 0 or 1 and nothing else: "yes", " 1" or "1 " are no answer.
bool flag(std::string_view value) {
    if (value != "0" && value != "1") throw PlanValueError{"must be 0 or 1"};
    return value == "1";
}

// One key and its value; false when the key names no field.
bool assign(SeriesPlan& p, std::string_view key, std::string_view value) {
    // A converter runs before its result is stored, so a throw leaves the field as it was. A list
    // given in the plan replaces the default list as a whole; nothing is added to it.
    if (key == "mode") {
        p.mode = textValue(value);
    } else if (key == "label") {
        p.label = textValue(value);
    } else if (key == "midi") {
        p.midi = std::filesystem::path(textValue(value));
    } else if (key == "out") {
        p.out = std::filesystem::path(textValue(value));
    } else if (key == "workers") {
        p.workers = unsignedList(value);
    } else if (key == "buffers") {
        p.buffers = unsignedList(value);
    } else if (key == "io_workers") {
        p.io_workers = unsignedList(value);
    } else if (key == "variants") {
        p.variants = unsignedList(value);
    } else if (key == "manuals") {
        p.manuals = unsignedList(value);
    } else if (key == "speeds") {
        p.speeds = doubleList(value);
    } else if (key == "runs") {
        p.runs = unsignedValue(value);
    } else if (key == "overall_base") {
        p.overall_base = unsignedValue(value);
    } else if (key == "overall_total") {
        p.overall_total = unsignedValue(value);
    } else if (key == "trace_callbacks") {
        p.trace_callbacks = flag(value);
    } else {
        struct DoubleKey {
            const char* name;
            double SeriesPlan::*field;
        };
        // A row here only gets the value read. Its range is checked from a row of its own in
        // checkNumbers, so a new floating key needs both.
        static constexpr DoubleKey doubles[] = {
            {"start_percent", &SeriesPlan::start_percent},
            {"step_ratio", &SeriesPlan::step_ratio},
            {"resolution_ratio", &SeriesPlan::resolution_ratio},
            {"min_percent", &SeriesPlan::min_percent},
            {"max_percent", &SeriesPlan::max_percent},
            {"warm_start", &SeriesPlan::warm_start},
            {"run_seconds", &SeriesPlan::run_seconds},
            {"over_per_second_limit", &SeriesPlan::over_per_second_limit},
            {"over_rate_percent", &SeriesPlan::over_rate_percent},
            {"dsp_window_ms", &SeriesPlan::dsp_window_ms},
            {"single_limit_permille", &SeriesPlan::single_limit_permille},
            {"settle_seconds", &SeriesPlan::settle_seconds},
            {"max_drain_seconds", &SeriesPlan::max_drain_seconds},
            {"pause_seconds", &SeriesPlan::pause_seconds},
            {"min_drain_seconds", &SeriesPlan::min_drain_seconds},
        };
        for (const DoubleKey& d : doubles) {
            if (key == d.name) {
                p.*d.field = doubleValue(value);
                return true;
            }
        }
        struct FlagKey {
            const char* name;
            bool SeriesPlan::*field;
        };
        static constexpr FlagKey flags[] = {
            {"no_abort", &SeriesPlan::no_abort},
            {"fixed_speed", &SeriesPlan::fixed_speed},
            {"profile_note_start", &SeriesPlan::profile_note_start},
            {"flush_cache", &SeriesPlan::flush_cache},
            {"require_flush", &SeriesPlan::require_flush},
            {"control", &SeriesPlan::control},
        };
        for (const FlagKey& f : flags) {
            if (key == f.name) {
                p.*f.field = flag(value);
                return true;
            }
        }
        // Neither the chain nor the two tables know the key. parseSeriesPlan decides whether that
        // is an error or only a warning.
        return false;
    }
    return true;
}

std::string_view withoutBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Whether `key` names a field of the plan.
bool isPlanKey(std::string_view key) {
    // Asks assign itself, on a plan that is thrown away, so that the key names stand in one place
    // and a new key is known here at once.
    SeriesPlan scratch;
    try {
        // The value "0" is one every field takes.
        return assign(scratch, key, "0");
    } catch (const PlanValueError&) {
        // A converter is reached only after its key matched, so a refused value still proves that
        // the key exists.
        return true;
    }
}

// " (line 4 of plan.txt)" for a key the file set, " (the default)" for one it did not.
std::string where(const SeriesPlan& p, std::string_view key) {
    // Looks the key up exactly as it was stored, blanks included. A caller reporting a key of the
    // file must have put its line into `lines` first, or the message would call the value a
    // default.
    const auto found = p.lines.find(key);
    if (found == p.lines.end()) return " (the default)";
    return whereInFile(found->second, p.source);
}

std::string listText(const std::vector<std::uint32_t>& values) {
    // Commas without blanks, the form a plan is written in: the counts 2 and 4 give "2,4".
    std::string text;
    for (const std::uint32_t v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

std::string listText(const std::vector<double>& values) {
    std::string text;
    for (const double v : values) text += (text.empty() ? "" : ",") + gText(v);
    return text;
}

// "invalid plan value: run_seconds=1e+308 (line 5 of plan.txt): <why>", the value as it was found
// with its control characters escaped.
std::string invalid(const SeriesPlan& p, std::string_view key, const std::string& value, const std::string& why,
                    const char* prefix = "invalid plan value: ") {
    return prefix + escapedText(key) + "=" + escapedText(value) + where(p, key) + ": " + why;
}

// The search's own values keep the words their check has always had.
bool searchValue(std::string_view key) {
    return key == "start_percent" || key == "min_percent" || key == "max_percent" || key == "step_ratio" ||
           key == "resolution_ratio";
}

// A range's bounds in full: "1000000", not "1e+06".
std::string bound(double value) { return formatGeneral(value, 10); }

std::string range(double low, double high) { return "must be from " + bound(low) + " to " + bound(high); }

// The first number of the plan that is not finite or lies outside its range; empty when none.
std::string checkNumbers(const SeriesPlan& p) {
    struct Bound {
        const char* key;
        double SeriesPlan::*field;
        double low, high;
        bool lowOpen;  // the value must lie above `low`, not at it
    };
    // The order of the rows decides which of several bad values is reported, as the first one
    // found ends the check.
    static constexpr Bound bounds[] = {
        {"start_percent", &SeriesPlan::start_percent, kMinSpeedPercent, kMaxSpeedPercent, false},
        {"min_percent", &SeriesPlan::min_percent, kMinSpeedPercent, kMaxSpeedPercent, false},
        {"max_percent", &SeriesPlan::max_percent, kMinSpeedPercent, kMaxSpeedPercent, false},
        {"step_ratio", &SeriesPlan::step_ratio, 1.0, kMaxRatio, true},
        {"resolution_ratio", &SeriesPlan::resolution_ratio, 1.0, kMaxRatio, true},
        {"warm_start", &SeriesPlan::warm_start, 0.0, kMaxRatio, true},
        {"run_seconds", &SeriesPlan::run_seconds, 0.0, kMaxRunSeconds, false},
        {"single_limit_permille", &SeriesPlan::single_limit_permille, 1.0, kMaxSingleLimitPermille, false},
        {"settle_seconds", &SeriesPlan::settle_seconds, 0.0, kMaxPhaseSeconds, false},
        {"max_drain_seconds", &SeriesPlan::max_drain_seconds, 0.0, kMaxPhaseSeconds, false},
        {"pause_seconds", &SeriesPlan::pause_seconds, 0.0, kMaxPhaseSeconds, false},
        {"min_drain_seconds", &SeriesPlan::min_drain_seconds, 0.0, kMaxPhaseSeconds, false},
    };
    for (const Bound& b : bounds) {
        // The value may be a default as well as one the file set; both go through the same check,
        // and the message tells which it was.
        const double v = p.*b.field;
        const char* prefix = searchValue(b.key) ? "plan search values invalid: " : "invalid plan value: ";
        // Must come before the range test: a NaN compares false with both bounds and would pass
        // it.
        if (!std::isfinite(v)) return invalid(p, b.key, gText(v), "not a finite number", prefix);
        // With an open lower end the bound itself is refused: step_ratio=1 fails, while
        // min_percent may equal kMinSpeedPercent.
        if (v < b.low || v > b.high || (b.lowOpen && v == b.low)) {
            const std::string why =
                b.lowOpen ? "must be above " + bound(b.low) + " and at most " + bound(b.high) : range(b.low, b.high);
            // A negative run_seconds gets a further hint, since 0 is in range but has a meaning of
            // its own that the bounds do not show.
            return invalid(p, b.key, gText(v),
                           b.key == std::string_view("run_seconds") && v < 0.0 ? why + " (0 plays the piece once per run)"
                                                                                : why,
                           prefix);
        }
    }
    // The limits that one value switches off: that value, or one in their range.
    struct Switchable {
        const char* key;
        double SeriesPlan::*field;
        double off;
        const char* offMeaning;
        double low, high;
    };
    // The off value lies outside the row's range, and what falls between the two is refused:
    // dsp_window_ms=0 passes and so does 1, but 0.5 is neither off nor a window.
    static constexpr Switchable limits[] = {
        {"over_per_second_limit", &SeriesPlan::over_per_second_limit, -1.0, "no limit", 0.0, kMaxOverPerSecond},
        {"over_rate_percent", &SeriesPlan::over_rate_percent, -1.0, "no limit", 0.0, 100.0},
        {"dsp_window_ms", &SeriesPlan::dsp_window_ms, 0.0, "no window check", 1.0, kMaxDspWindowMs},
    };
    for (const Switchable& l : limits) {
        const double v = p.*l.field;
        if (!std::isfinite(v)) return invalid(p, l.key, gText(v), "not a finite number");
        // An exact comparison is enough, because -1 and 0 have exact floating values.
        if (v != l.off && (v < l.low || v > l.high))
            return invalid(
                p, l.key, gText(v),
                "must be " + bound(l.off) + " (" + l.offMeaning + ") or from " + bound(l.low) + " to " + bound(l.high));
    }
    // The message shows the whole list as the value and names the offending entry after "not". An
    // empty list has nothing to refuse and passes.
    for (const double speed : p.speeds) {
        if (!std::isfinite(speed) || speed < kMinSpeedPercent || speed > kMaxSpeedPercent)
            return invalid(p, "speeds", listText(p.speeds),
                           "every speed " + range(kMinSpeedPercent, kMaxSpeedPercent) + ", not " + gText(speed));
    }
    // Only the upper end is tested, although the message gives the full range: validate has
    // already refused 0 by the time this runs.
    if (p.runs > kMaxRunsPerSpeed)
        return invalid(p, "runs", std::to_string(p.runs), range(1, kMaxRunsPerSpeed));
    for (const std::uint32_t w : p.workers) {
        if (w < 1 || w > kMaxPlanWorkers)
            return invalid(p, "workers", listText(p.workers),
                           "every count " + range(1, kMaxPlanWorkers) + ", not " + std::to_string(w));
    }
    for (const std::uint32_t b : p.buffers) {
        if (b < kMinPlanBuffer || b > kMaxPlanBuffer)
            return invalid(p, "buffers", listText(p.buffers),
                           "every size " + range(kMinPlanBuffer, kMaxPlanBuffer) + " frames, not " + std::to_string(b));
    }
    // Unlike the worker counts above, 0 is allowed here, so the upper limit is the only one to
    // test.
    for (const std::uint32_t w : p.io_workers) {
        if (w > snstream::kMaxIoWorkers)
            return invalid(p, "io_workers", listText(p.io_workers),
                           "every count " + range(0, snstream::kMaxIoWorkers) + ", not " + std::to_string(w));
    }
    return {};
}

std::string validate(const SeriesPlan& p) {
    // Only the presence of the two paths is checked. Neither is opened here; readSeriesPiece finds
    // out whether the piece can be played.
    if (p.midi.empty() || p.out.empty()) return "plan needs midi= and out= (" + p.source + ")";
    // Picks the first of these that holds nothing, with runs=0 counted among them. "workers=,"
    // gets this far, since listOf skips empty items without an error.
    const char* empty = p.workers.empty() ? "workers"
                        : p.buffers.empty() ? "buffers"
                        : p.manuals.empty() ? "manuals"
                        : p.runs == 0       ? "runs"
                                            : nullptr;
    if (empty != nullptr) return "plan lists must not be empty: " + std::string(empty) + "=" + where(p, empty);
    // Runs before the two comparisons below, which can then rely on finite numbers within their
    // ranges.
    if (std::string numbers = checkNumbers(p); !numbers.empty()) return numbers;
    // Equal bounds pass. Either side may be a default: a plan that sets only min_percent can fail
    // against the default max_percent, which is why the message says where each value came from.
    if (p.min_percent > p.max_percent)
        return "plan search values invalid: min_percent=" + gText(p.min_percent) + where(p, "min_percent") +
               " is above max_percent=" + gText(p.max_percent) + where(p, "max_percent");
    // The same rule for the drain times, again with a default possible on either side.
    if (p.min_drain_seconds > p.max_drain_seconds)
        return "invalid plan value: min_drain_seconds=" + gText(p.min_drain_seconds) + where(p, "min_drain_seconds") +
               " is above max_drain_seconds=" + gText(p.max_drain_seconds) + where(p, "max_drain_seconds");
    return {};
}

}  // namespace

// The result is returned even when the reading failed, with the fields filled up to that point, so
// a caller has to look at `error` before using the plan. Warnings do not stand in the way of its
// use.
SeriesPlan parseSeriesPlan(std::string_view text, std::string_view source) {
    SeriesPlan plan;
    // Set before the first line is read, because the messages name the source.
    plan.source = source.empty() ? std::string("the plan") : std::string(source);
    // An editor's byte-order mark is no part of the first key (the rule of every document).
    text.remove_prefix(utf8ByteOrderMarkLength(text));
    // The key is not trimmed: "workers =" matches nothing.
    // "runs 3" for "runs=3": a line the reader passed over would leave a value at its default.
    const auto refuse = [&plan](std::string_view row, std::uint32_t lineNumber) {
        // Sets the error and returns false, as the key handler below does for its own errors; true
        // goes with a line that was taken or only warned of.
        plan.error = "invalid plan line " + quotedText(row) + whereInFile(lineNumber, plan.source) + ": " +
                     kNotKeyValue + " (a comment line begins with #)";
        return false;
    };
    forEachKeyValue(text, true, refuse, [&](std::string_view key, std::string_view value, std::uint32_t lineNumber) {
        // Looked up before the try block because the handler below needs it too. When assign
        // throws, nothing has been added to `lines`, so the result still tells a first use of the
        // key from a second.
        const auto firstLine = plan.lines.find(key);
        try {
            // A key given twice: which of its values was meant? Neither is taken.
            if (firstLine != plan.lines.end())
                throw PlanValueError{std::string(key) + " is given twice (first on line " +
                                     std::to_string(firstLine->second) + ")"};
            if (assign(plan, key, value)) {
                // Recorded only once the value was taken. fitPlanManuals uses this entry to tell
                // manuals the plan asked for from the default ones.
                plan.lines[std::string(key)] = lineNumber;
            } else if (const std::string_view bare = withoutBlanks(key); bare != key && isPlanKey(bare)) {
                // A known key with blanks around it ("workers =4") is a key written wrong, whose
                // value would go unread.
                plan.lines[std::string(key)] = lineNumber;
                // Quoted so that the blanks can be seen. The line was stored under the key with
                // its blanks, as where() looks for that very text.
                plan.error = "invalid plan key " + quotedText(key) + where(plan, key) + ": blanks around the key";
                return false;
            } else {
                // A misspelt key would leave its value at the default without a word.
                plan.warnings.push_back("unknown plan key " + quotedText(key) +
                                        whereInFile(lineNumber, plan.source) + ": ignored");
            }
            return true;
        } catch (const PlanValueError& e) {
            if (firstLine == plan.lines.end()) plan.lines[std::string(key)] = lineNumber;
            else firstLine->second = lineNumber;
            plan.error = invalid(plan, key, std::string(value), e.message);
            return false;
        }
    });
    // Skipped after a reading error: the plan is then half filled, and a complaint about a missing
    // path or a default would replace the message that names the real line.
    if (plan.error.empty()) plan.error = validate(plan);
    return plan;
}

SeriesPlan readSeriesPlan(const std::filesystem::path& path) {
    SeriesPlan plan;
    // Without blocking: a pipe or a device in the plan's place must not hold the host up.
    std::string text;
    // Only a plan that was read leaves through the return inside the switch. The other outcomes
    // set `error` on a plan that otherwise keeps its defaults and fall through to the return at
    // the end.
    switch (platform::readTextDocument(path, kMaxPlanBytes, text)) {
        case platform::DocumentRead::ok:
            // No file of the series it plans takes its place.
            platform::noteInput("the series plan ", path);
            // The shown name becomes the plan's source, the one that messages about its lines
            // carry.
            return parseSeriesPlan(text, shownName(path));
        case platform::DocumentRead::cannotOpen: plan.error = "cannot open plan " + shownName(path); break;
        case platform::DocumentRead::notRegular: plan.error = "plan " + shownName(path) + " is not a regular file"; break;
        case platform::DocumentRead::tooLarge:
            plan.error = "plan " + shownName(path) + " is larger than " + std::to_string(kMaxPlanBytes) + " bytes";
            break;
        case platform::DocumentRead::otherEncoding:
            plan.error = "plan " + shownName(path) + " " + documentEncodingRefusal(text);
            break;
        case platform::DocumentRead::readFailed:
            plan.error = "cannot read plan " + shownName(path) + ": " + std::strerror(errno);
            break;
    }
    return plan;
}

ManualFit fitPlanManuals(SeriesPlan& plan, const std::vector<std::int32_t>& organManuals) {
    // Both texts stay empty when the organ has every manual of the plan. An error leaves the plan
    // untouched; only a warning goes with a changed manual list.
    ManualFit fit;
    std::vector<std::uint32_t> kept, missing;
    for (const std::uint32_t m : plan.manuals) {
        // Widened to 64 bits so that a huge number keeps its value: 4294967295 must not turn into
        // -1 and match a manual of that number.
        const bool present = std::find(organManuals.begin(), organManuals.end(), static_cast<std::int64_t>(m)) !=
                             organManuals.end();
        (present ? kept : missing).push_back(m);
    }
    if (missing.empty()) return fit;
    std::string organ;
    for (const std::int32_t m : organManuals) organ += (organ.empty() ? "" : ", ") + std::to_string(m);
    std::string lacking;
    for (const std::uint32_t m : missing) lacking += (lacking.empty() ? "" : ", ") + std::to_string(m);
    const std::string what = "the organ has no manual " + lacking + " (its manuals: " + organ + ")";
    // Manuals the plan names itself are a request, so one that is lacking is an error. A default
    // list may shrink, but not to nothing, since validate allows no plan without manuals.
    if (plan.lines.count("manuals") != 0 || kept.empty()) {
        fit.error = "plan manuals=" + listText(plan.manuals) + where(plan, "manuals") + ": " + what;
        return fit;
    }
    // Built before the list is replaced, because it quotes the old one. With defaults 0,1,2 and an
    // organ that has 1 and 2, the warning names 0 and the plan goes on with 1,2.
    fit.warning = "plan manuals: the default " + listText(plan.manuals) + " without " + lacking + ": " + what;
    plan.manuals = kept;
    return fit;
}

// The plan's list rules for callers that expect standard exceptions, as PlanValueError is not
// known outside this source. An empty text gives an empty list and no exception.
std::vector<std::uint32_t> parseUnsignedList(std::string_view text) {
    try {
        return unsignedList(text);
    } catch (const PlanValueError& e) {
        // The message picks the exception type, so these words must stay the same as the ones
        // parseUnsigned32 sets. Every other message, one about blanks or a sign included, goes out
        // as std::out_of_range.
        if (e.message == "invalid stoul argument") throw std::invalid_argument(e.message);
        throw std::out_of_range(e.message);
    }
}

std::string referencePlanPath(const char* value) {
    if (value == nullptr) return {};
    const std::size_t n = std::strlen(value);
    // A value over the limit is dropped as a whole, not cut short, as a shortened path would name
    // a different file. The caller sees the same empty result as for a variable that is not set.
    if (n < 1 || n > 32767) return {};
    return std::string(value, n);
}

// The null test has to come first, before strlen. Only the first character and the length count:
// "1" and "100" are true, while "0", an empty value, "true" and anything over 7 characters are
// false.
bool referenceLive(const char* value) { return value != nullptr && std::strlen(value) <= 7 && value[0] == '1'; }

}  // namespace sonnarius::measure
