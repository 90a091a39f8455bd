/*
 * Parses a render script line by line into timed events for the renderer. Each line is split into
 * words at white space; the last word gives the time, the first picks the branch that checks the
 * rest. Names of stops, couplers and swell boxes are turned into indices here, so a name the organ
 * lacks is refused while its line number is still at hand. Setter lines have their own parser,
 * which reports only success or failure, and the caller supplies the message.
 */
#include "tools/render_script.h"

#include <algorithm>
#include <sstream>

#include "common/document_lines.h"
#include "common/shown_name.h"
#include "tools/command_registry.h"

namespace sonnarius::tool {
namespace {

// The shortest valid form is "@0ms", hence the minimum of four characters. For "@300ms" the size
// is 6, so substr(1, 3) cuts out "300".
bool parseTime(const std::string& word, std::uint64_t& ms) {
    if (word.size() < 4 || word[0] != '@' || word.compare(word.size() - 2, 2, "ms") != 0) return false;
    return parseWholeNumber(word.substr(1, word.size() - 3), ms);
}

constexpr const char* kSetterForms =
    "expected setter [set] general <n>, setter [set] divisional <manual> <n>, setter [set] step <delta>, "
    "setter [set] digit <0..10>, setter cancel, setter save <file> or setter load <file>, then @<ms>ms";

// "setter ..." without its time: a command for the setter's ring, or a profile file to save or load.
bool readSetterLine(const std::vector<std::string>& w, RenderScriptEvent& e) {
    using registration::SetterCommand;
    // Word 0 is "setter" itself. In "setter set general 3 @500ms" there are five words, so `end`
    // is 4 and the words at 1 to 3 are read here.
    std::size_t i = 1;
    const std::size_t end = w.size() - 1;  // the time is the last word
    if (i >= end) return false;
    if (w[i] == "save" || w[i] == "load") {
        // Exactly one word may stand between the verb and the time, so a file name containing
        // white space is refused.
        if (end != i + 2) return false;
        e.kind = w[i] == "save" ? RenderScriptEvent::Kind::SetterSave : RenderScriptEvent::Kind::SetterLoad;
        e.path = w[i + 1];
        return true;
    }
    e.kind = RenderScriptEvent::Kind::Setter;
    // The optional "set" turns a recall into a store. It is consumed before the verb is read, so
    // the verbs below need no second form.
    if (w[i] == "set") {
        e.setter.store = true;
        ++i;
    }
    if (i >= end) return false;
    const std::string& verb = w[i];
    std::vector<std::int32_t> numbers;
    // Whatever follows the verb must be a number. The count is then checked per verb, so a missing
    // or surplus number falls through to the final refusal.
    for (std::size_t k = i + 1; k < end; ++k) {
        std::int32_t n = 0;
        if (!parseWholeNumber(w[k], n)) return false;
        numbers.push_back(n);
    }
    if (verb == "general" && numbers.size() == 1) {
        e.setter.kind = SetterCommand::General;
        e.setter.value = numbers[0];
    } else if (verb == "divisional" && numbers.size() == 2) {
        e.setter.kind = SetterCommand::Divisional;
        e.setter.manualId = numbers[0];
        e.setter.value = numbers[1];
    } else if (verb == "step" && numbers.size() == 1) {
        e.setter.kind = SetterCommand::Step;
        e.setter.value = numbers[0];
    } else if (verb == "digit" && numbers.size() == 1 && numbers[0] >= 0 && numbers[0] <= 10) {
        // The upper bound is 10, not 9: both ends of 0..10 are accepted.
        e.setter.kind = SetterCommand::FinalDigit;
        e.setter.value = numbers[0];
    } else if (verb == "cancel" && numbers.empty() && !e.setter.store) {
        // Reached only without "set", as a cancel has nothing to store.
        e.setter.kind = SetterCommand::MasterCancel;
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::vector<RenderScriptEvent> readRenderScript(const std::string& path, const std::string& text,
                                                const logic::DirectRoutingTable& routing,
                                                const std::vector<std::string>& swellBoxes, std::uint64_t lastMs) {
    std::vector<RenderScriptEvent> events;
    DocumentLines lines(text, shownName(path));
    std::uint64_t last = 0;
    while (lines.next()) {
        std::istringstream fields{std::string(lines.line())};
        std::vector<std::string> w;
        for (std::string word; fields >> word;) w.push_back(word);
        // Extraction with >> yields no empty words, so looking at the first character is valid
        // once the list is known not to be empty.
        if (w.empty() || w[0][0] == '#') continue;
        // Builds the error and leaves the throw to the caller, so the place that refuses the line
        // stays visible in the code.
        auto bad = [&](const std::string& what) { return UsageError{lines.refusal(what)}; };
        RenderScriptEvent e;
        e.line = static_cast<int>(lines.number());
        if (!parseTime(w.back(), e.timeMs))
            throw bad("the last word must be the time, as @<ms>ms (e.g. @300ms), not " + quotedText(w.back()));
        if (e.timeMs > lastMs) {
            throw bad("time " + std::to_string(e.timeMs) + " ms lies past the longest render (" +
                      std::to_string(lastMs) + " ms)");
        }
        // Equal times pass, and such events keep their order in the script. The first line is
        // compared with 0, so it may have any time up to the limit.
        if (e.timeMs < last) {
            throw bad("time " + std::to_string(e.timeMs) + " ms goes back before the previous line's " +
                      std::to_string(last) + " ms");
        }
        last = e.timeMs;
        const std::string& verb = w[0];
        if (verb == "on" || verb == "off") {
            e.kind = RenderScriptEvent::Kind::Key;
            e.on = verb == "on";
            int note = 0;
            // Scripts count channels from 1 and the event from 0: a line without "ch" gets 0, and
            // "ch 16" becomes 15.
            int channel = 1;
            // Either "on 60 @300ms" with three words or "on 60 ch 2 @300ms" with five.
            const bool shaped = w.size() == 3 || (w.size() == 5 && w[2] == "ch");
            if (!shaped || !parseWholeNumber(w[1], note) || (w.size() == 5 && !parseWholeNumber(w[3], channel))) {
                throw bad("expected " + verb + " <note> [ch <1..16>] @<ms>ms");
            }
            // Both ranges are checked while the values are still int; after the narrowing below, a
            // note of 300 would have become 44.
            if (note < 36 || note > 96) throw bad("note " + w[1] + " is outside the keyboard's 36..96");
            if (channel < 1 || channel > 16) throw bad("channel " + std::to_string(channel) + " is outside 1..16");
            e.note = static_cast<std::uint8_t>(note);
            e.channel = static_cast<std::uint8_t>(channel - 1);
        } else if (verb == "stop" || verb == "coupler") {
            if (w.size() != 4 || (w[2] != "on" && w[2] != "off"))
                throw bad("expected " + verb + " <id> on|off @<ms>ms");
            e.kind = RenderScriptEvent::Kind::Switch;
            e.on = w[2] == "on";
            // The flag tells couplers from stops in the lookup, and a negative result means that
            // the id was not found.
            e.switchIndex = routing.switchIndex(w[1], verb == "coupler");
            if (e.switchIndex < 0) throw bad("the organ has no " + verb + " " + quotedText(w[1]));
        } else if (verb == "alloff") {
            if (w.size() != 2) throw bad("expected alloff @<ms>ms");
            e.kind = RenderScriptEvent::Kind::AllOff;
        } else if (verb == "swell") {
            int percent = 0;
            if (w.size() != 4 || w[2].size() < 2 || w[2].back() != '%' ||
                !parseWholeNumber(w[2].substr(0, w[2].size() - 1), percent) || percent < 0 || percent > 100)
                throw bad("expected swell <box id> <0..100>% @<ms>ms");
            const auto box = std::find(swellBoxes.begin(), swellBoxes.end(), w[1]);
            if (box == swellBoxes.end()) throw bad("the organ has no swell box " + quotedText(w[1]));
            e.kind = RenderScriptEvent::Kind::Swell;
            // A swell event reuses `switchIndex` for the box's place in `swellBoxes`, so the kind
            // must be looked at before the index is used.
            e.switchIndex = static_cast<std::int32_t>(box - swellBoxes.begin());
            // "75%" loses its last character, parses as 75 and is stored as 0.75.
            e.position = percent / 100.0;
        } else if (verb == "setter") {
            if (!readSetterLine(w, e)) throw bad(kSetterForms);
        } else {
            throw bad("unknown event " + quotedText(verb) + " (on, off, stop, coupler, alloff, swell, setter)");
        }
        events.push_back(e);
    }
    return events;
}

}  // namespace sonnarius::tool
