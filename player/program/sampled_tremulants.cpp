/*
 * Turns the organ document's sampled tremulants into a checked table, and later the logic's
 * selected properties into one variant number per rank. Loading throws on the first bad entry, so
 * a returned table is complete. An entry's position in the table is also its bit in the active
 * mask and in each rank's mask, so the order must stay the same from loading to playing. At run
 * time the variant table is constructed, bound to a logic runtime to resolve its paths, and then
 * updated; an update without a runtime does nothing.
 */
#include "player/program/sampled_tremulants.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/json_parser.h"
#include "common/realtime.h"
#include "player/logic/logic_bridge.h"
#include "player/logic/logic_runtime.h"

namespace sonnarius::program {

namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Plain ASCII ranges, so the answer does not depend on the locale.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

bool hasVisibleCharacter(const std::string& text) { return text.find_first_not_of(" \r\n\t") != std::string::npos; }

// The id becomes part of a property path: "Trem-1" is stored as "Trem_1", while "1st" or "a b"
// throws. Since "a-b" and "a_b" end up equal, duplicates have to be looked for after this step.
// The id must not be empty, because front() is read; the caller rejects that beforehand.
std::string storedId(const std::string& id) {
    std::string out = id;
    for (char& c : out) {
        if (c == '-')
            c = '_';
        else if (!isLetter(c) && !isDecimalDigit(c) && c != '_')
            fail("Invalid tremulant ID");
    }
    if (!isLetter(out.front())) fail("Invalid tremulant ID");
    if (out == "control") fail("Reserved tremulant control ID");
    return out;
}

// The numeric ids of the top-level "ranks" array's elements.
std::vector<double> organRankIds(const JsonValue& root) {
    // Elements without a numeric id are passed over rather than refused. A scope that names such a
    // rank then fails as unknown.
    std::vector<double> ids;
    const JsonValue* ranks = root.find("ranks");
    if (ranks == nullptr || !ranks->isArray()) return ids;
    for (const JsonValue& rank : ranks->elements) {
        if (!rank.isObject()) continue;
        const JsonValue* id = rank.find("id");
        if (id != nullptr && id->isNumber()) ids.push_back(id->number);
    }
    return ids;
}

// Returns the ids ascending and without duplicates, which the comparison and the search of scopes
// rely on. An empty array is refused, because an empty list in the table stands for an entry
// without a scope.
std::vector<std::int32_t> readScope(const JsonValue& scope, const std::vector<double>& organIds) {
    if (!scope.isArray() || scope.elements.empty()) fail("Invalid tremulant rank scope");
    std::vector<std::int32_t> ids;
    for (const JsonValue& element : scope.elements) {
        // The range is checked before the cast, as converting a double outside the 32-bit range is
        // undefined. The floor test refuses fractions such as 1.5.
        if (!element.isNumber() || element.number < 0 || element.number > 2147483647.0 ||
            element.number != std::floor(element.number))
            fail("Invalid tremulant rank ID");
        ids.push_back(static_cast<std::int32_t>(element.number));
    }
    std::sort(ids.begin(), ids.end());
    // Finds duplicates only because the ids are sorted: 5, 2, 5 has become 2, 5, 5.
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) fail("Duplicate tremulant rank ID");
    for (const std::int32_t id : ids)
        if (std::find(organIds.begin(), organIds.end(), static_cast<double>(id)) == organIds.end())
            fail("Tremulant references unknown rank");
    return ids;
}

// Only b needs to be sorted, for the binary search.
bool scopesShareRank(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b) {
    for (const std::int32_t id : a)
        if (std::binary_search(b.begin(), b.end(), id)) return true;
    return false;
}

// Ranks {1,2} may appear twice, as variants 1 and 2, and {1} goes with {3}, but {1,2} with {2,3}
// throws. An entry without a scope conflicts with every scoped one, yet may pair with another
// unscoped entry of the other variant.
void checkAgainstEarlier(const SampledTremulant& entry, const std::vector<SampledTremulant>& accepted) {
    for (const SampledTremulant& other : accepted) {
        if (other.id == entry.id) fail("Duplicate tremulant ID/variant");
        if (other.rankIds == entry.rankIds) {
            // Two controls may select the two recorded variants of the same ranks.
            if (other.variant == entry.variant) fail("Duplicate tremulant ID/variant");
        } else if (other.rankIds.empty() || entry.rankIds.empty() || scopesShareRank(other.rankIds, entry.rankIds)) {
            fail("Overlapping tremulant groups");
        }
    }
}

// Readable (the logic defines it) and writable.
bool writableDigital(const logic::LogicRuntime& runtime, const std::string& path) {
    // A property the logic lacks throws, whereas one that exists but is not an input gives false.
    bool value = false;
    if (!runtime.getDigital(path, value)) throw std::runtime_error("Unknown property: " + path);
    return runtime.isKnownInput(path);
}

}  // namespace

// One list per entry in table order, empty for an entry without a scope.
TremulantRankLists SampledTremulants::rankLists() const {
    TremulantRankLists lists;
    for (const SampledTremulant& entry : entries) lists.push_back(entry.rankIds);
    return lists;
}

std::vector<std::string> SampledTremulants::pressedPaths() const {
    std::vector<std::string> paths;
    for (const SampledTremulant& entry : entries) paths.push_back(entry.pressedPath);
    return paths;
}

SampledTremulants loadSampledTremulants(const std::string& organText) {
    const JsonValue root = parseJson(organText);
    if (!root.isObject()) fail("Expected JSON object");
    SampledTremulants table;
    const JsonValue* list = root.find("tremulants");
    // An organ without the key is valid and has no sampled tremulants.
    if (list == nullptr) return table;
    if (!list->isArray() || list->elements.size() > kMaxSampledTremulants)
        fail("At most 64 sampled tremulant controls are supported");
    const std::vector<double> organIds = organRankIds(root);
    for (const JsonValue& element : list->elements) {
        if (!element.isObject()) fail("Invalid sampled tremulant definition");
        const JsonValue* id = element.find("id");
        const JsonValue* name = element.find("name");
        if (id == nullptr || !id->isString() || id->text.empty() || name == nullptr || !name->isString() ||
            !hasVisibleCharacter(name->text))
            fail("Sampled tremulant ID/name missing");
        SampledTremulant entry;
        // Without sampleVariant the position decides: the first entry gets 1 and the second 2. A
        // third would get 3 and fail, so from there on the variant must be given.
        double variant = static_cast<double>(table.entries.size() + 1);
        if (const JsonValue* given = element.find("sampleVariant")) variant = given->asNumber();
        // Compared as a double before the cast, so 1.5 is refused instead of being cut to 1.
        if (variant != 1.0 && variant != 2.0) fail("Invalid sampled tremulant variant");
        entry.variant = static_cast<std::int32_t>(variant);
        entry.id = storedId(id->text);
        entry.name = name->text;
        if (const JsonValue* scope = element.find("rankIds")) entry.rankIds = readScope(*scope, organIds);
        // Must run before the entry is added, or it would be found to duplicate itself.
        checkAgainstEarlier(entry, table.entries);
        entry.pressedPath = "tremulant_" + entry.id + ".pressed";
        entry.selectedPath = "tremulant_" + entry.id + ".selected";
        table.entries.push_back(std::move(entry));
    }
    return table;
}

bool checkTremulantLogic(const SampledTremulants& table, const logic::LogicRuntime& runtime) {
    // The cancel property is required only when there is a tremulant to cancel.
    if (table.entries.empty()) return true;
    for (const SampledTremulant& entry : table.entries)
        if (!writableDigital(runtime, entry.pressedPath) || !writableDigital(runtime, entry.selectedPath)) return false;
    return writableDigital(runtime, kTremulantCancelPath);
}

// Bit j of a rank's mask says that entry j acts on that rank. With mask 0b11, variants {1, 2} and
// active 0b10 the rank gets 2; with both bits active the higher entry wins, again 2; with none it
// gets 0. `out` must hold at least as many elements as `ranks`.
void computeRankVariants(std::uint64_t active, std::span<const std::uint64_t> ranks,
                         std::span<const std::int32_t> entryVariants, std::atomic<std::int32_t>* out) {
    SONNARIUS_REALTIME_FUNCTION();
    // The cap keeps the shift below the 64 bits of a mask; a larger shift would be undefined.
    const std::size_t count = std::min(entryVariants.size(), kMaxSampledTremulants);
    for (std::size_t r = 0; r < ranks.size(); ++r) {
        std::int32_t variant = 0;
        const std::uint64_t on = ranks[r] & active;
        for (std::size_t j = 0; j < count; ++j)
            if ((on >> j) & 1u) variant = entryVariants[j];
        out[r].store(variant, std::memory_order_relaxed);
    }
}

// The variants array is the caller's: it must hold `count` elements and outlive this object, which
// keeps only the pointer.
TremulantVariantTable::TremulantVariantTable(const SampledTremulants& table, std::vector<std::uint64_t> rankMasks,
                                             std::atomic<std::int32_t>* variants, std::size_t count)
    : rankMasks_(std::move(rankMasks)), variants_(variants) {
    // Exactly `count` masks keep later updates within the variants array. Ranks without a mask get
    // 0 and so stay at variant 0.
    rankMasks_.resize(count, 0);
    for (std::size_t r = 0; r < count; ++r) variants_[r].store(0, std::memory_order_relaxed);
    for (const SampledTremulant& entry : table.entries) {
        if (selectedPaths_.size() == kMaxSampledTremulants) break;
        selectedPaths_.push_back(entry.selectedPath);
        entryVariants_.push_back(entry.variant);
    }
    // Until bind() finds the properties, every entry reads as off.
    selected_.assign(selectedPaths_.size(), logic::kNoProperty);
}

// Looks the paths up once, so that the realtime update can read by index instead of by name. Each
// index is reset first, so one from an earlier runtime cannot survive a rebind. Passing null stops
// updates but leaves the last variants in place.
void TremulantVariantTable::bind(const logic::LogicRuntime* runtime) {
    runtime_ = runtime;
    for (std::size_t i = 0; i < selectedPaths_.size(); ++i) {
        selected_[i] = logic::kNoProperty;
        if (runtime == nullptr) continue;
        if (const auto index = runtime->digital().find(selectedPaths_[i])) selected_[i] = *index;
    }
}

void TremulantVariantTable::updateTremulantVariants() {
    SONNARIUS_REALTIME_FUNCTION();
    if (runtime_ == nullptr) return;
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < selected_.size(); ++i) {
        bool on = false;
        // A property the logic lacks, or a failed read, counts as off.
        if (selected_[i] != logic::kNoProperty && runtime_->getDigitalAt(selected_[i], on) && on)
            bits |= std::uint64_t{1} << i;
    }
    // An unchanged selection ends here, without touching the ranks.
    if (bits == active_.load(std::memory_order_relaxed)) return;
    computeRankVariants(bits, rankMasks_, entryVariants_, variants_);
    // The variants go before the mask, so a reader that sees the new mask sees them too.
    active_.store(bits, std::memory_order_release);
}

// Joins the two maps by their shared id. Engine rows {10: 0, 12: 2} and loaded rows {12: 5} give
// {-1, -1, 5}: row 1 has no id, and id 10 was not loaded.
std::vector<std::int32_t> loadedIndexOfEngineRows(const std::map<std::int32_t, std::int32_t>& engineRows,
                                                  const std::map<std::int32_t, std::int32_t>& loadedRows) {
    // Sized by the highest row rather than by the number of ids, since rows may have gaps; an
    // empty map gives an empty result.
    std::int32_t rows = 0;
    for (const auto& [id, row] : engineRows) rows = std::max(rows, row + 1);
    std::vector<std::int32_t> out(static_cast<std::size_t>(rows), -1);
    for (const auto& [id, row] : engineRows) {
        const auto loaded = loadedRows.find(id);
        if (row >= 0 && loaded != loadedRows.end()) out[static_cast<std::size_t>(row)] = loaded->second;
    }
    return out;
}

}  // namespace sonnarius::program
