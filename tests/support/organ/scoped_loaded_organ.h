#pragma once
#include "common/installed.h"
#include "player/organ/loaded_organ.h"

namespace sonnarius::fixtures {

// A fresh LoadedOrgan (no organ, the default perspective names), installed for the fixture's
// lifetime.
class ScopedLoadedOrgan {
public:
    ScopedLoadedOrgan() : installed_(loaded_) {}
    ScopedLoadedOrgan(const ScopedLoadedOrgan&) = delete;
    ScopedLoadedOrgan& operator=(const ScopedLoadedOrgan&) = delete;

    organ::LoadedOrgan& loaded() { return loaded_; }

private:
    organ::LoadedOrgan loaded_;
    Installed<organ::LoadedOrgan> installed_;
};

}  // namespace sonnarius::fixtures
