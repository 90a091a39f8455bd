#pragma once
#include <cstdint>
#include <vector>

#include "player/logic/voice_seams.h"

namespace sonnarius::logic {

inline constexpr std::int32_t kKeyColumns = 61;  // MIDI notes 36..96
inline constexpr std::int32_t kFirstKeyNote = 36;

// What the matrix knows of one loaded rank row.
struct RankRowInfo {
    std::int32_t rankId = 0;
    bool hasNoteRange = false;  // the organ project names this rank
    std::int32_t lowNote = 0;
    std::int32_t highNote = 127;
    // Per key column, one bit per perspective (up to three) that has a sample.
    std::vector<std::uint8_t> samplePresence = std::vector<std::uint8_t>(kKeyColumns, 0);
};

// Which pipes the bridge started. A request cell (row, source column) holds the target column it
// requested, -1 for a press that led to no pipe, -2 when idle; a count cell (row, target column)
// holds how many sources hold that pipe. A pipe starts on its first request and is released on its
// last, and a release always goes to the target its press chose, whatever the transposition now.
class PipeRequestMatrix {
public:
    static constexpr std::int32_t kIdle = -2;
    static constexpr std::int32_t kNoPipe = -1;

    PipeRequestMatrix(std::vector<RankRowInfo> rows, PipeVoices& voices);

    // `transpose` shifts the target column, limited as the tuning settings limit it.
    void update(std::int32_t row, std::int32_t sourceColumn, bool on, std::int32_t transpose);

    std::int32_t rows() const { return static_cast<std::int32_t>(rows_.size()); }
    std::int32_t request(std::int32_t row, std::int32_t column) const;
    std::int32_t count(std::int32_t row, std::int32_t column) const;
    const RankRowInfo& rowInfo(std::int32_t row) const { return rows_[static_cast<std::size_t>(row)]; }

private:
    static std::size_t cell(std::int32_t row, std::int32_t column) {
        return static_cast<std::size_t>(row) * kKeyColumns + static_cast<std::size_t>(column);
    }

    std::vector<RankRowInfo> rows_;
    PipeVoices* voices_;
    std::vector<std::int32_t> requests_;
    std::vector<std::int32_t> counts_;
};

}  // namespace sonnarius::logic
