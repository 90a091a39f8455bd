/*
 * Stands in for the audio drivers, their factory and their enumeration, so that tests run without
 * hardware. A test fills in scripts by key, the factory copies the matching script into each
 * driver it creates, and the driver answers from that copy. Factory and drivers write to one
 * shared log, which gives the order of creation, calls and destruction across objects.
 */
#pragma once
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "player/audio/driver_catalogue.h"

// A driver whose answers a test scripts, and whose buffer halves the test plays by calling the
// host's callbacks itself (the test is the driver's thread).
namespace sonnarius::audio::testing {

struct DriverScript {
    bool initOk = true;
    std::string initError = "device unplugged";
    std::int32_t outputs = 2;
    std::int32_t minimum = 64, maximum = 2048, preferred = 256, granularity = -1;
    double rate = 48000.0;
    DriverError canRate = kDriverOk;
    DriverError setRate = kDriverOk;
    int settleAfterReads = 0;  // the rate reads the old value this many times after a set
    std::int32_t sampleType = kSampleFloat32;
    DriverError createResult = kDriverOk;
    DriverError startResult = kDriverOk;
};

class FakeDriver final : public AudioDriver {
public:
    FakeDriver(DriverScript script, std::string name, std::vector<std::string>* log)
        : script_(std::move(script)), name_(std::move(name)), log_(log) {}
    ~FakeDriver() override { note("destroyed"); }

    // The comma runs note() first and then returns the scripted answer, so a call is logged even
    // when it is scripted to fail.
    bool init(void*) override { return note("init"), script_.initOk; }
    std::string driverName() const override { return name_; }
    std::int32_t driverVersion() const override { return 7; }
    std::string errorMessage() const override { return script_.initError; }
    DriverError start() override { return note("start"), script_.startResult; }
    DriverError stop() override {
        stopped.store(true);
        return note("stop"), kDriverOk;
    }
    DriverError getChannels(std::int32_t& in, std::int32_t& out) override {
        in = 0;
        out = script_.outputs;
        return kDriverOk;
    }
    DriverError getLatencies(std::int32_t& in, std::int32_t& out) override {
        in = 0;
        out = 512;
        return kDriverOk;
    }
    DriverError getBufferSize(std::int32_t& mn, std::int32_t& mx, std::int32_t& pref, std::int32_t& gran) override {
        mn = script_.minimum;
        mx = script_.maximum;
        pref = script_.preferred;
        gran = script_.granularity;
        return kDriverOk;
    }
    DriverError canSampleRate(double) override { return script_.canRate; }
    DriverError getSampleRate(double& rate) override {
        ++rateReads;
        // Imitates a device that takes a new rate late. With settleAfterReads = 2 the first two
        // reads give the old rate and the third gives the new one; with 0 the first read already
        // does. A pending rate of 0.0 means that no change is waiting.
        if (pendingRate_ != 0.0 && --readsUntilSettled_ < 0) {
            script_.rate = pendingRate_;
            pendingRate_ = 0.0;
        }
        rate = script_.rate;
        return kDriverOk;
    }
    DriverError setSampleRate(double rate) override {
        // A refused rate leaves everything as it was. An accepted one is only noted here and takes
        // effect in getSampleRate().
        if (script_.setRate != kDriverOk) return script_.setRate;
        pendingRate_ = rate;
        readsUntilSettled_ = script_.settleAfterReads;
        return kDriverOk;
    }
    DriverError getChannelInfo(ChannelInfo& info) override {
        info.type = script_.sampleType;
        return kDriverOk;
    }
    DriverError createBuffers(BufferInfo* infos, std::int32_t count, std::int32_t frames,
                              DriverCallbacks* callbacks) override {
        note("createBuffers");
        // A scripted failure returns before the buffers, the entries or the callbacks are touched.
        if (script_.createResult != kDriverOk) return script_.createResult;
        // Each half has four bytes per frame whatever the sample type. The 0xAB fill tells a half
        // the host never wrote from one it filled with silence. Another call replaces the halves,
        // and pointers handed out earlier become invalid.
        halves.assign(static_cast<std::size_t>(count) * 2,
                      std::vector<std::uint8_t>(static_cast<std::size_t>(frames) * 4, 0xAB));
        for (std::int32_t j = 0; j < count; ++j) {
            infos[j].buffers[0] = halves[static_cast<std::size_t>(j) * 2].data();
            infos[j].buffers[1] = halves[static_cast<std::size_t>(j) * 2 + 1].data();
        }
        this->callbacks = callbacks;
        return kDriverOk;
    }
    // The halves are kept, so a test can still look at them afterwards while the driver exists.
    DriverError disposeBuffers() override { return note("disposeBuffers"), kDriverOk; }
    std::uint64_t xruns() const override { return 3; }

    std::vector<std::vector<std::uint8_t>> halves;  // channel j half h at [j × 2 + h]
    DriverCallbacks* callbacks = nullptr;
    int rateReads = 0;
    std::atomic<bool> stopped{false};

private:
    void note(const char* what) const {
        if (log_ != nullptr) log_->push_back(name_ + " " + what);
    }
    DriverScript script_;
    std::string name_;
    // Not owned, and may be null. It has to outlive the driver, because the destructor writes to
    // it; with FakeFactory that means the factory must be destroyed after its drivers.
    std::vector<std::string>* log_;
    double pendingRate_ = 0.0;
    int readsUntilSettled_ = 0;
};

// Creates FakeDrivers from scripts by entry key; a key listed in `refused` fails with kDriverNoMemory.
class FakeFactory final : public DriverFactory {
public:
    DriverError create(const std::string&, const std::string& keyName, std::unique_ptr<AudioDriver>& out) override {
        // Logged before the refusal is checked, so failed attempts appear in the log too.
        log.push_back("create " + keyName);
        for (const std::string& key : refused) {
            if (key == keyName) return kDriverNoMemory;
        }
        // A key without a script gets a default one added to the map. The driver receives a copy,
        // so later changes to the map affect only drivers created afterwards.
        auto driver = std::make_unique<FakeDriver>(scripts[keyName], keyName, &log);
        last = driver.get();
        out = std::move(driver);
        return kDriverOk;
    }
    std::map<std::string, DriverScript> scripts;
    std::vector<std::string> refused;
    std::vector<std::string> log;
    // Points to the newest driver without owning it, and is not cleared when its owner destroys
    // that driver.
    FakeDriver* last = nullptr;
};

class FakeEnumeration final : public DriverEnumeration {
public:
    explicit FakeEnumeration(std::vector<EnumeratedDriver> entries) : entries_(std::move(entries)) {}
    std::vector<EnumeratedDriver> enumerate() override {
        // Counted so that a test can tell whether the list was fetched again or kept.
        ++calls;
        return entries_;
    }
    int calls = 0;

private:
    std::vector<EnumeratedDriver> entries_;
};

inline EnumeratedDriver entry(const std::string& key, const std::string& description = "") {
    EnumeratedDriver e;
    e.keyName = key;
    e.id = "fake";
    // Without a description the field keeps its default, so a test can list an entry by key alone.
    if (!description.empty()) e.description = description;
    e.creatable = true;
    return e;
}

}  // namespace sonnarius::audio::testing
