/*
 * Publishes and withdraws the engine pointer under the lock `with` holds, so detaching waits until
 * a running callback returns.
 */
#include "player/program/engine_link.h"

namespace sonnarius::program {

void EngineLink::attach(PlayerEngine& engine, const LinkedRunFigures& figures) {
    LockGuard lock(mutex_);
    engine_ = &engine;
    figures_ = figures;
    everAttached_.store(true, std::memory_order_release);
}

void EngineLink::detach() {
    LockGuard lock(mutex_);
    engine_ = nullptr;
}

}  // namespace sonnarius::program
