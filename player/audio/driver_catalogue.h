#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/audio/audio_driver.h"

// The list of drivers the player can open, and the manager that keeps one of them current.
namespace sonnarius::audio {

// One entry as the system enumeration reports it.
struct EnumeratedDriver {
    std::string keyName;                     // the entry's own name ("JACK", "ALSA:hw:0")
    std::string id;                          // which driver kind creates it; empty: unusable
    std::optional<std::string> description;  // shown name when present
    bool creatable = false;                  // the factory can build this kind
};

class DriverEnumeration {
public:
    virtual ~DriverEnumeration() = default;
    virtual std::vector<EnumeratedDriver> enumerate() = 0;
    // After `enumerate`: why a driver the command line names is not listed (for "JACK": no
    // server runs, and how to start one); empty when there is nothing more to say.
    virtual std::string missingReason(const std::string& /*name*/) const { return {}; }
};

// Builds the driver object of a listed entry.
class DriverFactory {
public:
    virtual ~DriverFactory() = default;
    virtual DriverError create(const std::string& id, const std::string& keyName,
                               std::unique_ptr<AudioDriver>& out) = 0;
};

inline constexpr std::size_t kDriverNameCapacity = 127;
inline constexpr std::int32_t kDriverNameSlot = 32;  // names handed out by getDriverNames

struct DriverNode {
    std::int32_t index = 0;
    std::string id;
    std::string keyName;
    std::string name;  // at most 127 characters
    std::unique_ptr<AudioDriver> driver;
};

class AsioDriverList {
public:
    // A pure function of the enumeration: entries without an id or a creatable kind are left
    // out, and the indexes stay dense.
    AsioDriverList(const std::vector<EnumeratedDriver>& entries, DriverFactory& factory);

    std::int32_t count() const { return static_cast<std::int32_t>(nodes_.size()); }
    // Copies the name into `buffer` of `size` bytes; a name of `size` characters or more is cut
    // to size − 4 characters followed by "...".
    DriverError getDriverName(std::int32_t index, char* buffer, std::int32_t size) const;
    DriverError openDriver(std::int32_t index, AudioDriver** out);
    void releaseDriver(std::int32_t index);
    const DriverNode* node(std::int32_t index) const;

private:
    std::vector<DriverNode> nodes_;
    DriverFactory& factory_;
};

class AsioDrivers {
public:
    AsioDrivers(const std::vector<EnumeratedDriver>& entries, DriverFactory& factory) : list_(entries, factory) {}

    // The first min(count, max) names, each as a 32-byte slot shows it.
    std::vector<std::string> getDriverNames(std::int32_t max) const;
    // Makes the named driver current; on failure the previous driver is loaded again.
    bool loadDriver(const std::string& name, AudioDriver*& current);
    void removeCurrentDriver();
    std::int32_t currentIndex() const { return currentIndex_; }
    AsioDriverList& list() { return list_; }

private:
    std::string slotName(std::int32_t index) const;

    AsioDriverList list_;
    std::int32_t currentIndex_ = -1;
};

}  // namespace sonnarius::audio
