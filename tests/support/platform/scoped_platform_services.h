#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "common/installed.h"
#include "platform/debug_sink.h"
#include "platform/platform_services.h"

namespace sonnarius::fixtures {

// A freshly made platform owner, installed for the fixture's lifetime.
class ScopedPlatformServices {
public:
    explicit ScopedPlatformServices(platform::PlatformOptions options = {})
        : services_(std::move(options)), installed_(services_) {}
    ScopedPlatformServices(const ScopedPlatformServices&) = delete;
    ScopedPlatformServices& operator=(const ScopedPlatformServices&) = delete;

    platform::PlatformServices& services() { return services_; }

private:
    platform::PlatformServices services_;
    Installed<platform::PlatformServices> installed_;
};

// Collects the debugger output while it lives: a platform owner of its own whose sink records.
class CapturedDebugOutput : private DebugSink {
public:
    CapturedDebugOutput() : scope_(into(this)) {}

    // Everything written so far; read it once the writers are done.
    const std::string& text() const { return text_; }

private:
    static platform::PlatformOptions into(DebugSink* sink) {
        platform::PlatformOptions options;
        options.debugSink = sink;
        return options;
    }
    void write(std::string_view text) override { text_.append(text); }

    std::string text_;
    ScopedPlatformServices scope_;
};

}  // namespace sonnarius::fixtures
