#include "player/base/user_reporter.h"

#include <atomic>
#include <string>

#include "platform/debug_sink.h"

namespace sonnarius::base {

namespace {
class DebugOutputReporter : public UserReporter {
public:
    void showError(std::string_view caption, std::string_view text) override {
        debugOutput(std::string(caption) + ": " + std::string(text) + "\n");
    }
    void showStatus(std::string_view text) override { debugOutput(std::string(text) + "\n"); }
};

DebugOutputReporter& fallbackReporter() {
    static DebugOutputReporter reporter;
    return reporter;
}

std::atomic<UserReporter*> installed{nullptr};
}  // namespace

UserReporter& userReporter() {
    UserReporter* r = installed.load(std::memory_order_acquire);
    return r != nullptr ? *r : fallbackReporter();
}

UserReporter* setUserReporter(UserReporter* reporter) { return installed.exchange(reporter, std::memory_order_acq_rel); }

}  // namespace sonnarius::base
