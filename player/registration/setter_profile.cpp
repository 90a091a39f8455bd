// The setter profile: the bank's stored combinations as one line of JSON, written by hand in a
// fixed key order so that a profile written and read back gives the same text.
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "common/json_escape.h"
#include "common/json_parser.h"
#include "platform/text.h"
#include "player/registration/combination_store.h"

namespace sonnarius::registration {

namespace {

// Written and compared on reading, so changing it makes every profile already saved unreadable.
constexpr const char* kProfileFormat = "sonnarius-setter-profile";

// Bit i lives in word i / 64 at position i % 64: for i = 70 that is the second word after the
// offset, bit 6.
bool bit(const std::vector<std::uint64_t>& words, std::size_t offset, std::size_t i) {
    return ((words[offset + i / 64] >> (i % 64)) & 1u) != 0;
}

// A target owns two masks of list.words words each, first which members are stored, then their
// values. With 2 words at offset 10, words 10 and 11 say what is stored and 12 and 13 say on or
// off. A stored member that is off is written as false; one not stored is left out. A state of 0
// or more is the index of the target's extras.
void appendStates(std::string& out, const BankLayout& layout, const BankSnapshot& snapshot, std::size_t target) {
    const MemberList& list = layout.list(layout.listOf(target));
    const std::size_t offset = layout.wordOffset(target);
    const std::int32_t state = snapshot.state[target];
    static const ExtraStates kNone;
    const ExtraStates& extras = state >= 0 ? snapshot.extras[static_cast<std::size_t>(state)] : kNone;
    out += '{';
    bool first = true;
    auto put = [&](const std::string& name, bool value) {
        if (!first) out += ',';
        first = false;
        out += jsonQuoted(name);
        out += value ? ":true" : ":false";
    };
    // Members and extras are disjoint and each sorted: merge them into one ascending order.
    std::size_t e = 0;
    // With stored members b and d and extras a, c and e, the step for b writes a and b, the step
    // for d writes c and d, and the loop after this one writes e. Skipping a member that is not
    // stored leaves waiting extras for a later step, so the order holds.
    for (std::uint32_t m : list.nameOrder) {
        if (!bit(snapshot.words, offset, m)) continue;
        const std::string& name = list.names[m];
        for (; e < extras.size() && extras[e].first < name; ++e) put(extras[e].first, extras[e].second);
        put(name, bit(snapshot.words, offset + list.words, m));
    }
    for (; e < extras.size(); ++e) put(extras[e].first, extras[e].second);
    out += '}';
}

double profileIndex(const JsonValue& value, double maximum) {
    const double x = value.asNumber();  // "Expected number"
    // The maximum is inclusive. NaN fails the floor comparison and infinity the upper bound, so
    // callers can cast the result to an integer without loss.
    if (std::floor(x) != x || x < 0 || x > maximum) throw std::runtime_error("Invalid profile index");
    return x;
}

const JsonValue& requireJsonArray(const JsonValue& root, const std::string& key) {
    const JsonValue& value = root.at(key);
    if (!value.isArray()) throw std::runtime_error(key + " must be an array");
    return value;
}

const JsonValue& requireObject(const JsonValue& value) {
    if (!value.isObject()) throw std::runtime_error("Expected JSON object");
    return value;
}

// A stored combination from a states object: the member names go into the target's masks, the
// others into the store's side table. Checked whole before anything is written, so a refused
// object leaves the target empty. A name that is not UTF-8 is refused: it could not be written
// back as JSON.
void readStates(const JsonValue& value, const BankLayout& layout, std::size_t target, CombinationStore& store) {
    // The target must still be empty: the code below only sets bits and never clears old ones.
    if (!value.isObject()) throw std::runtime_error("Combination must be a JSON object");
    for (const auto& [name, state] : value.members) {
        (void)state.asBool();  // "Expected boolean"
        // An empty conversion of a name that is not empty signals bad UTF-8. The empty name is
        // exempt because its conversion is empty anyway.
        if (!name.empty() && utf8ToWideStrict(name).empty())
            throw std::runtime_error("Combination member name is not valid UTF-8");
    }
    const MemberList& list = layout.list(layout.listOf(target));
    const std::size_t offset = layout.wordOffset(target);
    ExtraStates extras;
    for (const auto& [name, state] : value.members) {
        const bool on = state.boolean;
        const auto member = list.positionOf.find(name);
        if (member == list.positionOf.end()) {
            // A name the layout does not know is kept, not refused, so it survives loading and
            // saving again. Extras keep the order of value.members, and appendStates relies on
            // that order being ascending.
            extras.emplace_back(name, on);
            continue;
        }
        const std::uint32_t m = member->second;
        const std::uint64_t mask = std::uint64_t{1} << (m % 64);
        // Set for on and off alike, as it only records that the member is stored; the value bit
        // follows for on. Relaxed order is enough because prepareProfile has not yet handed the
        // store to anyone.
        store.words()[offset + m / 64].fetch_or(mask, std::memory_order_relaxed);
        if (on) store.words()[offset + list.words + m / 64].fetch_or(mask, std::memory_order_relaxed);
    }
    // An empty states object still counts as a stored combination: the target leaves kEmpty,
    // blocks a duplicate and is written back with empty states.
    if (extras.empty()) {
        store.state(target).store(CombinationStore::kNoExtras, std::memory_order_relaxed);
    } else {
        // The size before the push is the index the new element will get: with two tables present,
        // the third is number 2.
        store.state(target).store(static_cast<std::int32_t>(store.extras().size()), std::memory_order_relaxed);
        store.extras().push_back(std::move(extras));
    }
}

// "<what> <number>" when the element names its number under `key`, else "<what> entry <n>".
std::string entryName(const char* what, const JsonValue& item, const char* key, std::size_t n) {
    // Serves messages only and checks nothing, so a slot of 2.5 is named as it stands. %.15g
    // prints 12 without a decimal point and needs at most 22 characters. Without a number the
    // zero-based position is counted from one: n = 2 gives "entry 3".
    const JsonValue* v = item.isObject() ? item.find(key) : nullptr;
    if (v != nullptr && v->isNumber()) {
        char text[32];
        std::snprintf(text, sizeof text, "%.15g", v->number);
        return std::string(what) + " " + text;
    }
    return std::string(what) + " entry " + std::to_string(n + 1);
}

}  // namespace

// Walks the targets in a fixed order and omits the empty ones, so a slot or piston missing from
// the text is one with nothing stored.
std::string writeProfileText(const BankLayout& layout, const BankSnapshot& snapshot) {
    std::string out = "{\"format\":\"";
    out += kProfileFormat;
    out += "\",\"schemaVersion\":1,\"organId\":";
    out += jsonQuoted(layout.organId());
    out += ",\"step\":" + std::to_string(snapshot.step) + ",\"sequence\":[";
    bool first = true;
    // The head is an object left open, such as {"slot":4 without its brace; the states and the
    // closing brace are added here.
    auto entry = [&](const std::string& head, std::size_t target) {
        if (snapshot.state[target] == CombinationStore::kEmpty) return;
        if (!first) out += ',';
        first = false;
        out += head;
        out += ",\"states\":";
        appendStates(out, layout, snapshot, target);
        out += '}';
    };
    for (std::int64_t slot = 0; slot < layout.sequenceSlots(); ++slot) {
        entry("{\"slot\":" + std::to_string(slot), layout.sequenceTarget(slot));
    }
    out += "],\"generals\":[";
    // Reset for each array, or its first element would begin with a comma.
    first = true;
    for (std::int32_t n = 1; n <= layout.generals(); ++n) {
        entry("{\"piston\":" + std::to_string(n), layout.generalTarget(n));
    }
    out += "],\"divisionals\":[";
    first = true;
    const auto& manuals = layout.divisionalManuals();
    // k is only a position in the layout's manuals. The text stores the manual id instead: with
    // manuals 1, 2 and 5, k = 2 writes 5, and prepareProfile maps it back through divisionalIndex.
    for (std::size_t k = 0; k < manuals.size(); ++k) {
        for (std::int32_t n = 1; n <= layout.divisionalsPerManual(); ++n) {
            entry("{\"manualId\":" + std::to_string(manuals[k]) + ",\"piston\":" + std::to_string(n),
                  layout.divisionalTarget(k, n));
        }
    }
    out += "]}";
    return out;
}

// Without a `skipped` list the first bad entry refuses the whole profile; with one, bad entries
// are described there and the rest is kept. The format, schema, organ id and presence of the three
// arrays are checked outside `entry`, so they refuse the profile in both modes. The result holds
// either a store or an error text.
PreparedProfile prepareProfile(const BankLayout& layout, const std::string& text, std::vector<std::string>* skipped) {
    PreparedProfile prepared;
    // One entry: all of it, or (when keeping what fits) none of it, described in `skipped`.
    auto entry = [skipped](const std::string& name, const auto& read) {
        try {
            read();
        } catch (const std::exception& e) {
            // Goes on to the outer handler, which keeps only the exception's own text, without the
            // entry's name.
            if (skipped == nullptr) throw;
            skipped->push_back(name + ": " + e.what());
        }
    };
    try {
        const JsonValue root = parseJson(text);  // one value, then only whitespace
        const JsonValue& format = root.at("format");
        if (format.asString() != kProfileFormat) throw std::runtime_error("Unsupported setter profile format");
        // The bound of 100 only limits what counts as an index: version 2 is reported as
        // unsupported, while 2.5 or 101 is an invalid index.
        if (profileIndex(root.at("schemaVersion"), 100) != 1)
            throw std::runtime_error("Unsupported setter profile format");
        if (root.at("organId").asString() != layout.organId())
            throw std::runtime_error("Setter profile belongs to another organ");

        auto store = std::make_unique<CombinationStore>(layout);
        // Recognises duplicates by the target's state, which readStates sets last. A refused entry
        // therefore leaves its target free, and when entries are skipped a later one with the same
        // number can still fill it.
        auto filled = [&](std::size_t target) {
            return store->state(target).load(std::memory_order_relaxed) != CombinationStore::kEmpty;
        };
        const auto& sequence = requireJsonArray(root, "sequence").elements;
        const auto& generals = requireJsonArray(root, "generals").elements;
        const auto& divisionals = requireJsonArray(root, "divisionals").elements;
        for (std::size_t i = 0; i < sequence.size(); ++i) {
            entry(entryName("sequence slot", sequence[i], "slot", i), [&] {
                const JsonValue& item = requireObject(sequence[i]);
                // Slots count from 0, so 1000 slots allow 0 to 999.
                const auto slot = static_cast<std::int64_t>(
                    profileIndex(item.at("slot"), static_cast<double>(layout.sequenceSlots() - 1)));
                if (filled(layout.sequenceTarget(slot))) throw std::runtime_error("Duplicate sequence slot");
                readStates(item.at("states"), layout, layout.sequenceTarget(slot), *store);
            });
        }
        for (std::size_t i = 0; i < generals.size(); ++i) {
            entry(entryName("general piston", generals[i], "piston", i), [&] {
                const JsonValue& item = requireObject(generals[i]);
                const auto piston = static_cast<std::int32_t>(profileIndex(item.at("piston"), layout.generals()));
                // Pistons count from 1, but profileIndex lets 0 through. Zero is tested first so
                // that generalTarget is never asked for it.
                if (piston == 0 || filled(layout.generalTarget(piston)))
                    throw std::runtime_error("Invalid or duplicate general piston");
                readStates(item.at("states"), layout, layout.generalTarget(piston), *store);
            });
        }
        for (std::size_t i = 0; i < divisionals.size(); ++i) {
            // Only words the entry's name, as in "divisional piston 3 of manual 2"; the manual is
            // validated inside the entry.
            const JsonValue* manualValue = divisionals[i].isObject() ? divisionals[i].find("manualId") : nullptr;
            const std::string manualText =
                manualValue != nullptr && manualValue->isNumber() ? entryName("manual", divisionals[i], "manualId", i) : "";
            entry(entryName("divisional piston", divisionals[i], "piston", i) + (manualText.empty() ? "" : " of " + manualText),
                  [&] {
                      const JsonValue& item = requireObject(divisionals[i]);
                      // 10000 merely bounds the number before the cast; whether the manual has
                      // divisionals is decided by divisionalIndex.
                      const auto manual = static_cast<std::int32_t>(profileIndex(item.at("manualId"), 10000));
                      const auto piston =
                          static_cast<std::int32_t>(profileIndex(item.at("piston"), layout.divisionalsPerManual()));
                      const std::int32_t k = layout.divisionalIndex(manual);
                      // A negative k must be caught before it is cast to size_t for
                      // divisionalTarget.
                      if (k < 0 || piston == 0 || filled(layout.divisionalTarget(static_cast<std::size_t>(k), piston)))
                          throw std::runtime_error("Invalid or duplicate divisional piston");
                      readStates(item.at("states"), layout, layout.divisionalTarget(static_cast<std::size_t>(k), piston),
                                 *store);
                  });
        }
        prepared.step = 0;
        // This lookup is for the message alone. The read below uses at, so a missing step is an
        // error: it refuses a strict load, while a lenient one records it and keeps step 0.
        const JsonValue* stepValue = root.find("step");
        entry((stepValue != nullptr && stepValue->isNumber() ? entryName("step", root, "step", 0) : std::string("step")) +
                  " (the sequence starts at 0)",
              [&] {
                  prepared.step = static_cast<std::int64_t>(
                      profileIndex(root.at("step"), static_cast<double>(layout.sequenceSlots() - 1)));
              });
        // Handed over only when everything above has passed, so a refused profile never exposes a
        // partly filled store.
        prepared.store = std::move(store);
    } catch (const std::exception& e) {
        prepared.store.reset();
        prepared.error = e.what();
    }
    return prepared;
}

}  // namespace sonnarius::registration
