/*
 * Keeps the openable drivers as a list of nodes and lets the manager hold one of them loaded at a
 * time. A node owns its driver object, so a pointer handed out by openDriver dies with
 * releaseDriver on the same index. Loading by name searches the list, releases the current driver,
 * then opens the new one and falls back to the former if that fails. After construction only the
 * nodes' driver pointers change.
 */
#include "player/audio/driver_catalogue.h"

#include <cstring>

namespace sonnarius::audio {

AsioDriverList::AsioDriverList(const std::vector<EnumeratedDriver>& entries, DriverFactory& factory)
    : factory_(factory) {
    for (const EnumeratedDriver& entry : entries) {
        if (entry.id.empty() || !entry.creatable) continue;
        DriverNode node;
        // Read before the push, so the index equals the node's place in the vector even after
        // skipped entries.
        node.index = count();
        node.id = entry.id;
        node.keyName = entry.keyName;
        node.name = entry.description.value_or(entry.keyName).substr(0, kDriverNameCapacity);
        nodes_.push_back(std::move(node));
    }
}

DriverError AsioDriverList::getDriverName(std::int32_t index, char* buffer, std::int32_t size) const {
    if (buffer == nullptr || size < 1) return kListInvalidParameter;
    const DriverNode* found = node(index);
    if (found == nullptr) return kListNoSuchDriver;
    const std::string& name = found->name;
    // The terminating zero needs a byte too: with size 32 a 31-character name fits whole, while
    // one of 40 keeps 28 characters and gets "..." with its zero, 32 bytes in all.
    if (name.size() < static_cast<std::size_t>(size)) {
        std::memcpy(buffer, name.c_str(), name.size() + 1);
    } else if (size >= 4) {
        const auto kept = static_cast<std::size_t>(size - 4);
        std::memcpy(buffer, name.data(), kept);
        std::memcpy(buffer + kept, "...", 4);
    } else {
        buffer[0] = '\0';
    }
    return kDriverOk;
}

DriverError AsioDriverList::openDriver(std::int32_t index, AudioDriver** out) {
    if (out == nullptr) return kListInvalidParameter;
    if (index < 0 || index >= count()) return kListNoSuchDriver;
    DriverNode& target = nodes_[static_cast<std::size_t>(index)];
    if (target.driver != nullptr) return kListDriverAlreadyOpen;
    std::unique_ptr<AudioDriver> driver;
    const DriverError result = factory_.create(target.id, target.keyName, driver);
    // A factory that reports success without an object counts as kDriverNotPresent, so kDriverOk
    // here means there is a driver.
    if (result != kDriverOk || driver == nullptr) return result != kDriverOk ? result : kDriverNotPresent;
    target.driver = std::move(driver);
    *out = target.driver.get();
    return kDriverOk;
}

void AsioDriverList::releaseDriver(std::int32_t index) {
    if (index >= 0 && index < count()) nodes_[static_cast<std::size_t>(index)].driver.reset();
}

const DriverNode* AsioDriverList::node(std::int32_t index) const {
    return index >= 0 && index < count() ? &nodes_[static_cast<std::size_t>(index)] : nullptr;
}

std::string AsioDrivers::slotName(std::int32_t index) const {
    char buffer[kDriverNameSlot];
    if (list_.getDriverName(index, buffer, kDriverNameSlot) != kDriverOk) return {};
    return buffer;
}

std::vector<std::string> AsioDrivers::getDriverNames(std::int32_t max) const {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < list_.count() && i < max; ++i) names.push_back(slotName(i));
    return names;
}

bool AsioDrivers::loadDriver(const std::string& name, AudioDriver*& current) {
    std::int32_t found = -1;
    // A name longer than a slot is found by its whole text too.
    for (std::int32_t i = 0; i < list_.count() && found < 0; ++i) {
        if (slotName(i) == name || list_.node(i)->name == name) found = i;
    }
    if (found < 0) return false;
    const std::string previous = currentIndex_ != -1 ? slotName(currentIndex_) : std::string();
    if (currentIndex_ != -1) {
        // Released before opening, since openDriver answers kListDriverAlreadyOpen for a node that
        // still holds its driver, as when the current name is loaded again.
        list_.releaseDriver(currentIndex_);
        currentIndex_ = -1;
    }
    current = nullptr;
    if (list_.openDriver(found, &current) == kDriverOk) {
        currentIndex_ = found;
        return true;
    }
    current = nullptr;
    // Recurses at most once: currentIndex_ is -1 by now, so the nested call has an empty previous.
    // The result stays false even when the former driver is back.
    if (!previous.empty() && previous != name) loadDriver(previous, current);
    return false;
}

void AsioDrivers::removeCurrentDriver() {
    if (currentIndex_ != -1) list_.releaseDriver(currentIndex_);
    currentIndex_ = -1;
}

}  // namespace sonnarius::audio
