// sntool route: drives the engine bridge over a recording voice engine, with or without logic.
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/organ/organ_project.h"
#include "player/logic/logic_bridge.h"
#include "player/logic/logic_loading.h"
#include "player/logic/organ_routing.h"
#include "tools/command_registry.h"

using namespace sonnarius::organ;

namespace {

using namespace sonnarius;
using namespace sonnarius::logic;

// Prints one line per voice call at the time of the event being played.
class PrintingVoices : public PipeVoices {
public:
    explicit PrintingVoices(std::vector<std::int32_t> rankIds) : rankIds_(std::move(rankIds)) {}
    void startPipeVoice(std::int32_t row, std::int32_t column) override { print("start", row, column); }
    void releasePipeVoice(std::int32_t row, std::int32_t column) override { print("release", row, column); }
    std::string time;

private:
    void print(const char* what, std::int32_t row, std::int32_t column) {
        std::cout << time << ' ' << what << ' ' << rankIds_[static_cast<std::size_t>(row)] << ' '
                  << column + kFirstKeyNote << '\n';
    }
    std::vector<std::int32_t> rankIds_;
};

std::string readTextFile(const std::string& path, const char* failure) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(failure);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool parseOnOff(const std::string& text, bool& on) {
    if (text == "on" || text == "off") {
        on = text == "on";
        return true;
    }
    return false;
}

int runRoute(const tool::Args& given) {
    tool::Args args = given;
    std::string logicPath;
    std::string eventsPath;
    const bool withLogic = tool::takeOption(args, "--logic", logicPath);
    if (!tool::takeOption(args, "--events", eventsPath)) throw tool::UsageError{"--events is required"};
    if (args.size() != 1) throw tool::UsageError{"one organ document is required"};

    const Organ organ = loadOrganProject(args[0]);
    const auto rankRows = rankRowsOfOrgan(organ);
    const DirectRoutingTable routing = buildDirectRoutingTable(organ, rankRows);
    std::vector<std::int32_t> rankIds;
    for (const auto& [id, row] : rankRows) rankIds.push_back(id);
    PrintingVoices voices(rankIds);
    PipeRequestMatrix matrix(rankRowInfoFromOrgan(organ, rankRows), voices);
    KeySources keys;
    if (routing.manuals.size() > kMidiChannels) throw std::runtime_error("More manuals than MIDI channels");
    for (std::size_t i = 0; i < routing.manuals.size(); ++i) keys.channelMap[i] = routing.manuals[i].id;
    SwitchStateBytes switchStates(routing.switches.size());
    std::atomic<std::int32_t> transpose{0};
    LogicClock clock;  // steps: a script replays the same at any speed
    DeferredLog log;
    std::unique_ptr<LogicRuntime> runtime;
    BridgeContext context;
    if (withLogic) {
        runtime = std::make_unique<LogicRuntime>();
        LoadedLogic loaded =
            loadOrganLogic(*runtime, readTextFile(logicPath, "Cannot open logicjson file"), routing, rankRows);
        context.runtime = runtime.get();
        context.resolvedPipes = std::move(loaded.resolvedPipes);
    }
    context.clock = &clock;
    context.routing = &routing;
    context.keys = &keys;
    context.switchStates = &switchStates;
    context.matrix = &matrix;
    context.transpose = &transpose;
    context.log = &log;
    LogicBridge bridge(std::move(context));

    const auto switchIndex = [&](const std::string& bad, const std::string& id, bool coupler) -> std::size_t {
        for (std::size_t i = 0; i < routing.switches.size(); ++i) {
            if (routing.switches[i].id == id && routing.switches[i].coupler == coupler) return i;
        }
        throw std::runtime_error(bad + (coupler ? "Unknown coupler: " : "Unknown stop: ") + id);
    };

    std::istringstream events(readTextFile(eventsPath, ("Cannot open events file: " + eventsPath).c_str()));
    std::string line;
    for (int number = 1; std::getline(events, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        if (words.empty() || words[0][0] == '#') continue;
        const std::string bad = "Event line " + std::to_string(number) + ": ";
        std::uint64_t time = 0;
        if (words.size() < 3 || !tool::parseWholeNumber(words[0], time)) throw std::runtime_error(bad + "expected <time_us> <kind> ...");
        voices.time = words[0];
        const std::string& kind = words[1];
        bool on = false;
        if (kind == "key") {
            std::int32_t manual = 0;
            std::int32_t note = 0;
            if (words.size() != 5 || !tool::parseWholeNumber(words[2], manual) || !tool::parseWholeNumber(words[3], note) ||
                !parseOnOff(words[4], on)) {
                throw std::runtime_error(bad + "expected key <manualId> <note> on|off");
            }
            const std::int32_t manualIndex = routing.manualIndex(manual);
            if (manualIndex < 0) throw std::runtime_error(bad + "unknown manual " + words[2]);
            bridge.midiKey(manualIndex, note, on);
        } else if (kind == "stop" || kind == "coupler") {
            if (words.size() != 4 || !parseOnOff(words[3], on)) {
                throw std::runtime_error(bad + "expected " + kind + " <id> on|off");
            }
            switchStates[switchIndex(bad, words[2], kind == "coupler")].store(on ? 1 : 0);
            bridge.advance();
        } else if (kind == "transpose") {
            std::int32_t semitones = 0;
            if (words.size() != 3 || !tool::parseWholeNumber(words[2], semitones)) {
                throw std::runtime_error(bad + "expected transpose <semitones>");
            }
            transpose.store(semitones);
            bridge.advance();
        } else {
            throw std::runtime_error(bad + "unknown event " + kind);
        }
        if (bridge.failures() > 0) {
            std::string message;
            log.drain([&](std::string_view text) { message = std::string(text); });
            throw std::runtime_error(bad + message);
        }
    }
    return 0;
}

const tool::Registration reg{"route", "route ORGAN.json [--logic LOGIC.json] --events FILE", runRoute};

}  // namespace
