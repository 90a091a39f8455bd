#pragma once
#include <cstddef>
#include <map>
#include <vector>

#include "player/loading/sample_data.h"
#include "player/pages/stream_options.h"

namespace sonnarius::loading {

// The streamed R2 recordings of loaded notes, each Source once.
std::vector<snstream::Source*> r2Sources(const std::map<int, NoteSampleSets>& notes);

// The loader's last step on R2 Sources: with r2prefetch=resident each loads its cue page and keeps
// it resident; otherwise each gives up its initial pages (they load on demand from then on).
// Returns how many of them hold their cue page afterwards.
std::size_t settleR2CuePages(const std::vector<snstream::Source*>& sources, snstream::R2Prefetch mode);

}  // namespace sonnarius::loading
