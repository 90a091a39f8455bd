#pragma once
#include "common/installed.h"
#include "player/settings/player_settings.h"

namespace sonnarius::fixtures {

// A freshly made settings owner (empty store, no engine, empty ring), installed for the fixture's
// lifetime. The lower owners are the test's own.
class ScopedPlayerSettings {
public:
    ScopedPlayerSettings() : installed_(settings_) {}
    ScopedPlayerSettings(const ScopedPlayerSettings&) = delete;
    ScopedPlayerSettings& operator=(const ScopedPlayerSettings&) = delete;

    settings::PlayerSettings& settings() { return settings_; }

private:
    settings::PlayerSettings settings_;
    Installed<settings::PlayerSettings> installed_;
};

}  // namespace sonnarius::fixtures
