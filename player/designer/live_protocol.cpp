/*
 * Parses each command line from the designer tool, checks it against the shared link state and
 * builds its one reply. Queries format JSON or identity text straight from that state. Edits are
 * parsed and range-checked in full before anything is queued for the thread that applies them, so
 * a rejected line changes nothing, and "OK" means queued, not yet applied. Voicing and wind edits
 * must also name the current sample set, while property writes are checked against the property
 * table instead. The line being answered is kept for the busy reply, so calls on one handler must
 * not overlap.
 */
#include "player/designer/live_protocol.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <new>
#include <sstream>

namespace sonnarius::live {

namespace {

constexpr std::string_view kOk = "OK\n";
// A command its full ring could not take: "ERR busy " and the command line as it came, so that the
// tool knows which one to send again.
constexpr std::string_view kBusy = "ERR busy";
constexpr std::string_view kMismatch = "ERR sampleset-mismatch\n";
constexpr std::string_view kInvalidWind = "ERR invalid-wind\n";

// A line shorter than the word is no special case: substr stops at the line's end and the
// comparison fails.
bool startsWith(std::string_view line, std::string_view word) { return line.substr(0, word.size()) == word; }

// A stream over the arguments that reads numbers as the classic locale writes them.
std::istringstream argumentStream(std::string_view arguments) {
    std::istringstream in{std::string(arguments)};
    in.imbue(std::locale::classic());
    return in;
}

// True when another argument follows.
bool anotherArgument(std::istringstream& in) {
    // A failed stream also yields false here, so callers test that their own reads succeeded
    // first. White space at the end of the line does not count as an argument.
    std::string extra;
    return static_cast<bool>(in >> extra);
}

template <typename T>
void appendNumber(std::string& out, T value) {
    // Room for any 64-bit integer, which needs at most 20 characters.
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, ec == std::errc() ? end : text);
}

// printf's %.<digits>g in the "C" locale.
void appendGeneral(std::string& out, double value, int digits) {
    // Seventeen digits with sign, point and a three-digit exponent take 24 characters, so both
    // precisions used here fit. Were a conversion to fail, nothing would be appended.
    char text[40];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
    out.append(text, ec == std::errc() ? end : text);
}

// A stored wind integer as a standard stream prints the double it stands for.
void appendWind(std::string& out, std::int32_t stored, double scale) {
    // Six significant digits, trailing zeros dropped: 9950 at scale 100 prints 99.5, and 1234567
    // at scale 1000 prints 1234.57.
    appendGeneral(out, static_cast<double>(stored) / scale, 6);
}

bool finite(double v) { return std::isfinite(v); }

}  // namespace

LiveLineHandler::LiveLineHandler(LiveLinkState& state)
    : state_(state), classic_(::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {
    // Throwing here means no handler exists without its locale, so set and the destructor use it
    // unchecked.
    if (classic_ == static_cast<locale_t>(nullptr)) throw std::bad_alloc();
}

LiveLineHandler::~LiveLineHandler() { ::freelocale(classic_); }

void LiveLineHandler::accepted(bool taken, std::string& reply) const {
    if (taken) {
        reply = kOk;
        return;
    }
    // The line is echoed without the carriage return and line feed already taken off it; the line
    // feed added here ends the reply.
    reply.assign(kBusy).append(" ").append(line_).push_back('\n');
}

void LiveLineHandler::answer(std::string_view line, std::string& reply) {
    reply.clear();
    // Only a view: the caller's bytes must stay in place until this call returns, since accepted
    // may copy them into the reply.
    line_ = line;
    if (line == "GSNAP" || startsWith(line, "GSNAP ")) {
        // A bare "GSNAP" has five characters, and substr(6) on it would throw, so it gets an empty
        // argument list and answers with no properties.
        partialSnapshot(line.size() > 5 ? line.substr(6) : std::string_view(), reply);
    } else if (line == "SNAP" || line == "HELLO") {
        snapshot(reply);
    } else if (line == "VHELLO") {
        reply.append("VOICE1 ").append(state_.sampleSetId()).push_back('\n');
    } else if (line == "WHELLO") {
        reply.append("WIND1 ").append(state_.sampleSetId()).push_back('\n');
    } else if (startsWith(line, "WSTAT ")) {
        windStatus(line.substr(6), reply);
    } else if (startsWith(line, "WRES ")) {
        windEdit(kLiveWindReservoir, line.substr(5), reply);
    } else if (startsWith(line, "WCHE ")) {
        windEdit(kLiveWindChest, line.substr(5), reply);
    } else if (startsWith(line, "WRNK ")) {
        windEdit(kLiveWindRank, line.substr(5), reply);
    } else if (startsWith(line, "VRESET ")) {
        voicingReset(line.substr(7), reply);
    } else if (startsWith(line, "VOICE ")) {
        voice(line.substr(6), reply);
    } else if (startsWith(line, "SET ")) {
        set(line.substr(4), reply);
    } else {
        // Words matched with their trailing space land here when sent without arguments, so a bare
        // "SET" is an unknown command, not a syntax error.
        reply = "ERR unknown-command\n";
    }
}

void LiveLineHandler::appendEntry(std::string& reply, std::size_t index) const {
    const LiveProperty& property = state_.property(index);
    reply += property.jsonHead;
    const double value = property.value.load(std::memory_order_relaxed);
    if (!property.analog) {
        reply += value == 0.0 ? "false" : "true";
    } else if (finite(value)) {
        // Seventeen significant digits bring every double back exactly when parsed, at the price
        // of text such as 0.10000000000000001 for 0.1.
        appendGeneral(reply, value, 17);
    } else {
        // JSON has no notation for infinity or NaN.
        reply += "null";
    }
    reply += '}';
}

void LiveLineHandler::snapshot(std::string& reply) const {
    const std::size_t count = state_.propertyCount();
    reply.reserve(95 * count + 128);
    // The hash goes out as a string: a reader that holds JSON numbers as doubles would round a
    // 64-bit integer above 2^53.
    reply += "{\"version\":1,\"hash\":\"";
    appendNumber(reply, state_.logicHash());
    reply += "\",\"timeUs\":";
    appendNumber(reply, state_.logicTimeUs());
    reply += ",\"properties\":[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) reply += ',';
        appendEntry(reply, i);
    }
    reply += "]}\n";
}

void LiveLineHandler::partialSnapshot(std::string_view arguments, std::string& reply) const {
    reply += "{\"version\":1,\"properties\":[";
    std::istringstream in = argumentStream(arguments);
    std::size_t read = 0;
    bool first = true;
    for (std::string path; in >> path;) {
        // Counted before the lookup, so unknown and repeated paths use up the limit too. The 65th
        // path replaces the part of the reply already built with the error.
        if (++read > kMaxGuiProperties) {
            reply = "ERR too-many-gui-properties\n";
            return;
        }
        const auto index = state_.findProperty(path);
        // An unknown path is left out without an error. The comma therefore depends on whether an
        // entry was written, not on how many paths were read.
        if (!index) continue;
        if (!first) reply += ',';
        first = false;
        appendEntry(reply, *index);
    }
    reply += "]}\n";
}

void LiveLineHandler::set(std::string_view arguments, std::string& reply) {
    const std::size_t space = arguments.find(' ');
    if (space == std::string_view::npos) {
        reply = "ERR syntax\n";
        return;
    }
    const std::string_view path = arguments.substr(0, space);
    const std::string valueText(arguments.substr(space + 1));
    // The strict limit leaves room for the terminating zero written after the path in the command
    // below.
    const auto index = path.size() < kLivePathBytes ? state_.findProperty(path) : std::nullopt;
    if (!index) {
        reply = "ERR unknown-property\n";
        return;
    }
    const LiveProperty& property = state_.property(*index);
    if (property.mode == LivePropertyMode::Calculated) {
        reply = "ERR calculated-property\n";
        return;
    }
    char* end = nullptr;
    const double value = ::strtod_l(valueText.c_str(), &end, classic_);
    // The number must reach the last byte: "0.5x" and "0.5 " are refused, as is an empty value,
    // where strtod consumes nothing. The finite test catches "nan", "inf" and overflow such as
    // "1e999".
    if (end == valueText.c_str() || end != valueText.c_str() + valueText.size() || !finite(value)) {
        reply = "ERR invalid-value\n";
        return;
    }
    if (!property.analog && value != 0.0 && value != 1.0) {
        reply = "ERR digital-requires-0-or-1\n";
        return;
    }
    LiveSetCommand command;
    command.analog = property.analog ? 1 : 0;
    std::memcpy(command.path.data(), path.data(), path.size());
    command.path[path.size()] = '\0';
    command.value = value;
    // A property whose write waits keeps its order: this one waits behind it, as its latest value.
    if (state_.writeOwed(*index)) {
        // Pushing to the ring instead could let the older owed value be applied after this one and
        // win.
        state_.oweWrite(*index, value);
        reply = kOk;
        return;
    }
    if (state_.propertyRing().push(command)) {
        reply = kOk;
        return;
    }
    // A key's release (a digital property set to 0) is never lost: it waits until the ring's
    // earlier writes are taken. Anything else the tool sends again.
    if (!property.analog && value == 0.0) {
        state_.oweWrite(*index, value);
        reply = kOk;
        return;
    }
    accepted(false, reply);
}

void LiveLineHandler::voice(std::string_view arguments, std::string& reply) {
    std::istringstream in = argumentStream(arguments);
    std::string identity;
    LiveVoicingCommand command;
    unsigned int note = 0;  // a negative note wraps far above 127
    double values[kLivePerspectives * 5] = {};
    bool ok = static_cast<bool>(in >> identity) && static_cast<bool>(in >> command.rank) &&
              static_cast<bool>(in >> note) && static_cast<bool>(in >> command.pitchCents);
    // After the first failed read the rest are skipped, so a line with too few numbers ends with
    // ok false.
    for (double& value : values) ok = ok && static_cast<bool>(in >> value);
    const bool extra = ok && anotherArgument(in);
    // Tested before the numbers, so a line for another sample set reports the mismatch even if its
    // values are malformed as well.
    if (identity != state_.sampleSetId()) {
        reply = kMismatch;
        return;
    }
    command.note = note;
    bool valid = ok && !extra && command.rank >= 0 && command.note <= 127 && finite(command.pitchCents) &&
                 std::fabs(command.pitchCents) <= 1200.0;
    for (std::size_t p = 0; valid && p < kLivePerspectives; ++p) {
        // Five consecutive numbers belong to each perspective: perspective 1 takes values[5] to
        // values[9].
        const double* v = values + p * 5;
        for (int i = 0; i < 5; ++i) valid = valid && finite(v[i]);
        valid = valid && std::fabs(v[0]) <= 90.0 && std::fabs(v[1]) <= 96.0 && std::fabs(v[2]) <= 8.0 &&
                std::fabs(v[3]) <= 96.0 && std::fabs(v[4]) <= 8.0;
        command.perspectives[p] = {v[0], v[1], v[2], v[3], v[4]};
    }
    if (!valid) {
        reply = "ERR invalid-voicing\n";
        return;
    }
    accepted(state_.voicingRing().push(command), reply);
}

void LiveLineHandler::voicingReset(std::string_view identity, std::string& reply) {
    // The whole rest of the line is compared, so unlike in voice, a trailing space makes the
    // identity differ.
    if (identity != state_.sampleSetId()) {
        reply = kMismatch;
        return;
    }
    LiveVoicingCommand command;
    // Rank -1 marks the reset; voice refuses negative ranks, so no VOICE line can produce it.
    command.rank = -1;
    accepted(state_.voicingRing().push(command), reply);
}

void LiveLineHandler::windStatus(std::string_view identity, std::string& reply) const {
    if (identity != state_.sampleSetId()) {
        reply = kMismatch;
        return;
    }
    const LiveWindStatus status = state_.windStatus();
    reply += "{\"version\":1,\"reservoir\":";
    appendWind(reply, status.reservoirPressure, 100.0);
    reply += ",\"flow\":";
    appendWind(reply, status.reservoirFlow, 1000.0);
    reply += ",\"ranks\":[";
    bool first = true;
    for (const LiveWindRank& rank : status.ranks) {
        // Slots start with id 0 and are left out until a positive id has been published, hence the
        // separate comma flag.
        if (rank.id <= 0) continue;
        if (!first) reply += ',';
        first = false;
        reply += "{\"id\":";
        appendNumber(reply, rank.id);
        reply += ",\"pressure\":";
        appendWind(reply, rank.pressure, 100.0);
        reply += ",\"flow\":";
        appendWind(reply, rank.flow, 1000.0);
        reply += '}';
    }
    reply += "]}\n";
}

void LiveLineHandler::windEdit(std::uint8_t kind, std::string_view arguments, std::string& reply) {
    std::istringstream in = argumentStream(arguments);
    std::string identity;
    in >> identity;
    if (identity != state_.sampleSetId()) {
        reply = kMismatch;
        return;
    }
    LiveWindCommand command;
    command.kind = kind;
    bool ok = true;
    // A reservoir line carries no id: its first number follows the identity directly, and the id
    // is set to -1 further down.
    if (kind != kLiveWindReservoir) ok = static_cast<bool>(in >> command.id);
    double* numbers[] = {&command.a, &command.b, &command.c, &command.d};
    const int count = kind == kLiveWindReservoir ? 3 : kind == kLiveWindChest ? 2 : 4;
    for (int i = 0; i < count; ++i) {
        double value = 0.0;
        ok = ok && static_cast<bool>(in >> value);
        // Fields this kind does not read, or that follow a failed read, keep the command's
        // defaults; the finite test below covers all four regardless.
        if (ok) *numbers[i] = value;
    }
    const bool extra = ok && anotherArgument(in);
    const double a = command.a, b = command.b, c = command.c, d = command.d;
    bool valid = ok && !extra && finite(a) && finite(b) && finite(c) && finite(d);
    if (kind == kLiveWindReservoir) {
        command.id = -1;
        // Each limit is inclusive and an out-of-range number is refused, not clamped, so the tool
        // learns that its edit did not take effect.
        valid = valid && a >= 0.05 && a <= 20.0 && b >= 0.0 && b <= 95.0 && c >= 1.0 && c <= 100000.0;
    } else if (kind == kLiveWindChest) {
        valid = valid && command.id >= 0 && a >= 0.0 && a <= 50.0 && b >= 0.0 && b <= 100.0;
    } else {
        valid = valid && command.id >= 0 && a >= 0.0 && a <= 20.0 && std::fabs(b) <= 30.0 && std::fabs(c) <= 12.0 &&
                std::fabs(d) <= 12.0;
    }
    if (!valid) {
        reply = kInvalidWind;
        return;
    }
    accepted(state_.windRing().push(command), reply);
}

}  // namespace sonnarius::live
