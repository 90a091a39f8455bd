// sntool route: drives the engine bridge over a recording voice engine, with or without logic.
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/base/file_contents.h"
#include "common/document_lines.h"
#include "common/shown_name.h"
#include "player/logic/bridge_wiring.h"
#include "player/organ/organ_project.h"
#include "player/program/organ_loading.h"
#include "player/program/organ_of_run.h"
#include "tools/command_registry.h"
#include "tools/route_events.h"

using namespace sonnarius::organ;

namespace {

using namespace sonnarius;
using namespace sonnarius::logic;

// Writes one line per voice call at the time of the event being played; printed once every event
// was played, so a bad line leaves nothing on standard output.
class PrintingVoices : public PipeVoices {
public:
    explicit PrintingVoices(std::vector<std::int32_t> rankIds) : rankIds_(std::move(rankIds)) {}
    void setRankIds(std::vector<std::int32_t> rankIds) { rankIds_ = std::move(rankIds); }
    void startPipeVoice(std::int32_t row, std::int32_t column) override { print("start", row, column); }
    void releasePipeVoice(std::int32_t row, std::int32_t column) override { print("release", row, column); }
    std::string time;

private:
    void print(const char* what, std::int32_t row, std::int32_t column) {
        out << time << ' ' << what << ' ' << rankIds_[static_cast<std::size_t>(row)] << ' ' << column + kFirstKeyNote
            << '\n';
    }
    std::vector<std::int32_t> rankIds_;

public:
    std::ostringstream out;
};

// Read as the player reads its documents; the refusal names the file after the command's words.
std::string readTextFile(const std::string& path, const std::string& failure) {
    try {
        return base::readDocument(path);
    } catch (const base::DocumentRefused& e) {
        throw std::runtime_error(failure + ": " + e.what());
    }
}

int runRoute(const tool::Args& given) {
    tool::Args args = given;
    std::string logicPath;
    std::string eventsPath;
    const bool withLogic = tool::takeOption(args, "--logic", logicPath);
    if (!tool::takeOption(args, "--events", eventsPath)) throw tool::UsageError{"--events is required"};
    tool::rejectUnknownOptions(args);
    if (args.size() != 1) throw tool::UsageError{"one organ document is required"};

    const Organ organ = loadOrganProject(args[0]);
    std::string logicText;
    if (withLogic) logicText = program::readLogicDocument(logicPath);
    // The voices print with the rank ids; the wiring (which needs them for its request matrix)
    // tells the ids, so they are filled in right after it is built.
    PrintingVoices voices({});
    BridgeWiringSetup setup;
    setup.logicText = withLogic ? &logicText : nullptr;
    setup.channelsToManuals = true;
    // A logic that does not fit the organ is named as the player names it.
    std::optional<BridgeWiring> made;
    try {
        made.emplace(organ, voices, setup);
    } catch (const std::runtime_error& e) {
        if (!withLogic) throw;
        throw std::runtime_error(shownName(logicPath) + ": " + e.what());
    }
    BridgeWiring& wiring = *made;
    voices.setRankIds(wiring.rankIds());
    SwitchStateBytes& switchStates = wiring.switchStates;
    std::atomic<std::int32_t>& transpose = wiring.transpose;
    LogicBridge& bridge = *wiring.bridge;
    DeferredLog& log = wiring.log;

    // Every line is checked before the first one plays.
    for (const tool::RouteEvent& e :
         tool::readRouteEvents(eventsPath, readTextFile(eventsPath, "Cannot open events file"), wiring)) {
        voices.time = e.time;
        switch (e.kind) {
            case tool::RouteEvent::Kind::Key: bridge.midiKey(e.manualIndex, e.note, e.on); break;
            case tool::RouteEvent::Kind::Switch:
                switchStates[e.switchIndex].store(e.on ? 1 : 0);
                bridge.advance();
                break;
            case tool::RouteEvent::Kind::Transpose:
                transpose.store(e.semitones);
                bridge.advance();
                break;
        }
        if (bridge.failures() > 0) {
            std::string message;
            log.drain([&](std::string_view text) { message = std::string(text); });
            throw std::runtime_error(lineRefusal(shownName(eventsPath), static_cast<std::uint32_t>(e.line), message));
        }
    }
    std::cout << voices.out.str();
    return 0;
}

const tool::Registration routeRegistration{
    "route", "route ORGAN.json [--logic LOGIC.json] --events FILE", runRoute,
    "play a script of key, stop and coupler events through the engine bridge; print every pipe start",
    "Options:\n"
    "  --logic LOGIC.json   route through the organ's logic document (without: direct routing)\n"
    "  --events FILE        the events, one per line (required)\n\n"
    "Events file: one event per line, fields separated by blanks; empty lines and lines starting\n"
    "with # are skipped. Times are microseconds and must not go backwards.\n"
    "  <time_us> key <manualId> <note> on|off    note within the manual's lowKey..highKey\n"
    "  <time_us> stop <stopId> on|off\n"
    "  <time_us> coupler <couplerId> on|off\n"
    "  <time_us> transpose <semitones>\n\n"
    "Output: one line per voice call, \"<time_us> start|release <rankId> <note>\", printed once every\n"
    "event was played. A bad line fails with \"FILE:N: ...\" (what it found shown with its control\n"
    "characters escaped) and prints nothing.\n"};

}  // namespace
