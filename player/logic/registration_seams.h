#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace sonnarius::logic {

class LogicRuntime;

// What the bridge asks of the registration aids (setter, crescendo, sampled tremulants). The
// defaults are those of an organ without them.
class RegistrationHooks {
public:
    virtual ~RegistrationHooks() = default;
    // Recomputes the ranks' sample variants when the set of selected tremulants changed.
    virtual void updateTremulantVariants() {}
    // Recomputes which stored setter combinations are lit.
    virtual void refreshActivePistons() {}
    virtual bool crescendoActive() const { return false; }
    virtual bool crescendoHasCommands() const { return false; }
    // The crescendo's published view is in the mode "visible".
    virtual bool crescendoVisible() const { return false; }
    // Another source switched a crescendo member on or off.
    virtual void crescendoNoteMemberOn(std::string_view /*path*/) {}
    virtual void crescendoNoteMemberOff(std::string_view /*path*/) {}
    // Runs the queued crescendo commands and follows its position; false with a message. The
    // message string is the bridge's, sized at set-up for one log line: nothing to allocate.
    virtual bool crescendoProcess(LogicRuntime& /*runtime*/, std::uint64_t /*timeUs*/, std::string& /*message*/) {
        return true;
    }
};

// Note-start profiling sections that a commit adds to while `enabled` is set.
struct NoteStartProfile {
    std::atomic<bool> enabled{false};
    std::atomic<std::uint64_t> refreshNs{0};     // the whole commit
    std::atomic<std::uint64_t> logicBatchNs{0};  // the logic transaction
    std::atomic<std::uint64_t> pipeEventsNs{0};  // the pipe event loop
};

}  // namespace sonnarius::logic
