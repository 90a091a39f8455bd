#pragma once
#include <optional>

#include "player/measure/conductor.h"
#include "player/program/worker_link.h"

// How the series banner on the main thread reaches the series the audio worker runs: attached once
// the series exists, detached before the conductor goes.
namespace sonnarius::program {

class SeriesBannerLink : public WorkerLink<measure::Conductor, measure::Conductor::Status, &measure::Conductor::status> {
public:
    // Main thread: the series' status now (the last one read once it is detached); none before a
    // series was attached.
    std::optional<measure::Conductor::Status> status() { return current(); }
    // Main thread: marks a disturbance now; false when no series is attached.
    bool markDisturbance() {
        return withTarget([](measure::Conductor& conductor) {
            conductor.markDisturbance();
            return true;
        });
    }
};

using SeriesBannerAttachment = WorkerLinkAttachment<SeriesBannerLink, measure::Conductor>;

}  // namespace sonnarius::program
