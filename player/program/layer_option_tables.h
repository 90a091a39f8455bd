#pragma once
#include <string_view>

#include "player/loading/player_options.h"
#include "player/program/command_line.h"

namespace sonnarius::program {

// The option tables of the installed loading, streaming and sample-reading records, as the
// command line reads them. Main thread, before any thread of the run starts.
class PlayerLayerTables final : public LayerOptionTables {
public:
    // The installed process records, or a caller's own.
    explicit PlayerLayerTables(const loading::PlayerOptionRecords& records = loading::playerOptionRecords())
        : records_(records) {}
    bool apply(std::string_view argument, std::vector<std::string>* warnings) override {
        return loading::applyPlayerOption(argument, records_, warnings);
    }

private:
    loading::PlayerOptionRecords records_;
};

}  // namespace sonnarius::program
