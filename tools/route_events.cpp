/*
 * Parses the event script of the route command into checked events. Each line is split at white
 * space into a time, a kind and the kind's own fields, and ids are resolved to indices through the
 * wiring and its routing table. The first bad line ends the read with an exception carrying the
 * file and line, so a caller gets either the whole script or nothing.
 */
#include "tools/route_events.h"

#include <sstream>
#include <stdexcept>

#include "common/document_lines.h"
#include "common/shown_name.h"
#include "tools/command_registry.h"

namespace sonnarius::tool {

namespace {

// Leaves `on` untouched when the word is neither of the two, so callers must test the result
// before using it.
bool parseOnOff(const std::string& text, bool& on) {
    if (text == "on" || text == "off") {
        on = text == "on";
        return true;
    }
    return false;
}

}  // namespace

std::vector<RouteEvent> readRouteEvents(const std::string& path, const std::string& text,
                                        const logic::BridgeWiring& wiring) {
    const logic::DirectRoutingTable& routing = wiring.routing;
    std::vector<RouteEvent> events;
    DocumentLines lines(text, shownName(path));
    std::uint64_t lastTime = 0;
    while (lines.next()) {
        std::istringstream fields{std::string(lines.line())};
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        if (words.empty() || words[0][0] == '#') continue;
        const auto bad = [&lines](const std::string& what) { return std::runtime_error(lines.refusal(what)); };
        std::uint64_t time = 0;
        // The shortest event, a transpose, has three words, which also makes words[1] and words[2]
        // valid in the branches below.
        if (words.size() < 3 || !parseWholeNumber(words[0], time)) throw bad("expected <time_us> <kind> ...");
        // Events with equal times are accepted and stay in script order.
        if (time < lastTime)
            throw bad("time " + words[0] + " goes back before the previous event's " + std::to_string(lastTime));
        lastTime = time;
        RouteEvent e;
        e.time = words[0];
        e.line = static_cast<int>(lines.number());
        const std::string& kind = words[1];
        if (kind == "key") {
            e.kind = RouteEvent::Kind::Key;
            std::int32_t manual = 0;
            if (words.size() != 5 || !parseWholeNumber(words[2], manual) || !parseWholeNumber(words[3], e.note) ||
                !parseOnOff(words[4], e.on)) {
                throw bad("expected key <manualId> <note> on|off");
            }
            // The script gives the manual's id, while the event carries its index. The index must
            // be checked before it is used to fetch the key range below.
            e.manualIndex = routing.manualIndex(manual);
            if (e.manualIndex < 0) throw bad("unknown manual " + words[2]);
            const logic::RoutingManual& range = routing.manuals[static_cast<std::size_t>(e.manualIndex)];
            // Both ends belong to the range: with 36..96, the keys 36 and 96 pass and 97 is
            // refused.
            if (e.note < range.lowKey || e.note > range.highKey)
                throw bad("key " + words[3] + " outside manual " + words[2] + "'s range " +
                          std::to_string(range.lowKey) + ".." + std::to_string(range.highKey));
        } else if (kind == "stop" || kind == "coupler") {
            e.kind = RouteEvent::Kind::Switch;
            if (words.size() != 4 || !parseOnOff(words[3], e.on)) {
                throw bad("expected " + kind + " <id> on|off");
            }
            // Kept signed until after the test, since -1 converted to std::size_t would look like
            // a huge valid index.
            const std::int32_t index = wiring.switchIndex(words[2], kind == "coupler");
            if (index < 0)
                throw bad((kind == "coupler" ? "Unknown coupler: " : "Unknown stop: ") + quotedText(words[2]));
            e.switchIndex = static_cast<std::size_t>(index);
        } else if (kind == "transpose") {
            e.kind = RouteEvent::Kind::Transpose;
            // Negative values are allowed, and no limit is set here beyond what a 32-bit integer
            // holds.
            if (words.size() != 3 || !parseWholeNumber(words[2], e.semitones)) {
                throw bad("expected transpose <semitones>");
            }
        } else {
            throw bad("unknown event " + quotedText(kind));
        }
        events.push_back(std::move(e));
    }
    return events;
}

}  // namespace sonnarius::tool
