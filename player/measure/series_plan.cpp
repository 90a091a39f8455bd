#include "player/measure/series_plan.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "player/measure/series_numbers.h"

namespace sonnarius::measure {

namespace {

// A conversion failure that stops the reading; carries the conversion's message.
struct PlanValueError {
    std::string message;
};

std::uint32_t unsignedValue(std::string_view text) {
    std::uint32_t value = 0;
    NumberError error;
    if (!parseUnsigned32(text, value, error)) throw PlanValueError{error.message};
    return value;
}

double doubleValue(std::string_view text) {
    double value = 0.0;
    NumberError error;
    if (!parseDouble(text, value, error)) throw PlanValueError{error.message};
    return value;
}

std::vector<std::uint32_t> unsignedList(std::string_view text) {
    std::vector<std::uint32_t> values;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view item = text.substr(start, comma - start);
        if (!item.empty()) values.push_back(unsignedValue(item));
        start = comma + 1;
    }
    return values;
}

std::vector<double> doubleList(std::string_view text) {
    std::vector<double> values;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view item = text.substr(start, comma - start);
        if (!item.empty()) values.push_back(doubleValue(item));
        start = comma + 1;
    }
    return values;
}

bool flag(std::string_view value) { return value == "1"; }

// One key and its value; false when the key names no field.
bool assign(SeriesPlan& p, std::string_view key, std::string_view value) {
    if (key == "mode") {
        p.mode = std::string(value);
    } else if (key == "label") {
        p.label = std::string(value);
    } else if (key == "midi") {
        p.midi = std::filesystem::path(std::string(value));
    } else if (key == "out") {
        p.out = std::filesystem::path(std::string(value));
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
        p.trace_callbacks = value != "0";
    } else {
        struct DoubleKey {
            const char* name;
            double SeriesPlan::*field;
        };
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
        return false;
    }
    return true;
}

std::string validate(const SeriesPlan& p) {
    if (p.midi.empty() || p.out.empty()) return "plan needs midi= and out=";
    if (p.workers.empty() || p.buffers.empty() || p.manuals.empty() || p.runs == 0)
        return "plan lists must not be empty";
    if (p.step_ratio <= 1.0 || p.resolution_ratio <= 1.0 || p.start_percent <= 0.0 || p.min_percent <= 0.0 ||
        p.min_percent > p.max_percent)
        return "plan search values invalid";
    return {};
}

}  // namespace

SeriesPlan parseSeriesPlan(std::string_view text) {
    SeriesPlan plan;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        // The key is not trimmed: "workers =" matches nothing. The value loses trailing '\r'
        // and blanks only.
        const std::string_view key = line.substr(0, equals);
        std::string_view value = line.substr(equals + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
        try {
            assign(plan, key, value);
        } catch (const PlanValueError& e) {
            plan.error = "invalid plan value: " + e.message;
            return plan;
        }
    }
    plan.error = validate(plan);
    return plan;
}

SeriesPlan readSeriesPlan(const std::filesystem::path& path) {
    std::error_code ec;
    std::ifstream in;
    if (!std::filesystem::is_directory(path, ec)) in.open(path, std::ios::binary);
    if (!in.is_open()) {
        SeriesPlan plan;
        plan.error = "cannot open plan " + path.string();
        return plan;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseSeriesPlan(text.str());
}

std::vector<std::uint32_t> parseUnsignedList(std::string_view text) {
    try {
        return unsignedList(text);
    } catch (const PlanValueError& e) {
        if (e.message == "invalid stoul argument") throw std::invalid_argument(e.message);
        throw std::out_of_range(e.message);
    }
}

std::string referencePlanPath(const char* value) {
    if (value == nullptr) return {};
    const std::size_t n = std::strlen(value);
    if (n < 1 || n > 32767) return {};
    return std::string(value, n);
}

bool referenceLive(const char* value) { return value != nullptr && std::strlen(value) <= 7 && value[0] == '1'; }

}  // namespace sonnarius::measure
