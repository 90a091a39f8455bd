/*
 * Turns key presses and releases on rank rows into pipe starts and releases. A press records its
 * outcome under its source key and raises the count of the pipe it reached; the matching release
 * reads that record back, so sources sharing a pipe neither restart it nor cut it short.
 */
#include "player/logic/pipe_request_matrix.h"

#include <utility>

#include "player/settings/tuning_settings.h"

namespace sonnarius::logic {

PipeRequestMatrix::PipeRequestMatrix(std::vector<RankRowInfo> rows, PipeVoices& voices)
    : rows_(std::move(rows)),
      voices_(&voices),
      requests_(rows_.size() * kKeyColumns, kIdle),
      counts_(rows_.size() * kKeyColumns, 0) {
    // update() indexes this vector by target column without looking at its size.
    for (auto& row : rows_) row.samplePresence.resize(kKeyColumns, 0);
}

std::int32_t PipeRequestMatrix::request(std::int32_t row, std::int32_t column) const {
    if (row < 0 || row >= rows() || column < 0 || column >= kKeyColumns) return kIdle;
    return requests_[cell(row, column)];
}

std::int32_t PipeRequestMatrix::count(std::int32_t row, std::int32_t column) const {
    if (row < 0 || row >= rows() || column < 0 || column >= kKeyColumns) return 0;
    return counts_[cell(row, column)];
}

void PipeRequestMatrix::update(std::int32_t row, std::int32_t sourceColumn, bool on, std::int32_t transpose) {
    if (row < 0 || row >= rows() || sourceColumn < 0 || sourceColumn >= kKeyColumns) return;
    std::int32_t& requested = requests_[cell(row, sourceColumn)];
    if (on) {
        if (requested != kIdle) return;  // this source already asked
        // Set before the checks below, so a press that fails one still counts as asked and cannot
        // be retried until its release.
        requested = kNoPipe;
        const std::int32_t target = sourceColumn + settings::clampTranspose(transpose);
        if (target < 0 || target >= kKeyColumns) return;
        const RankRowInfo& info = rows_[static_cast<std::size_t>(row)];
        // With a shift of 2 after limiting, source column 10 gives target 12, which is note 48.
        const std::int32_t note = target + kFirstKeyNote;
        if (info.hasNoteRange && (note < info.lowNote || note > info.highNote)) return;
        if (info.samplePresence[static_cast<std::size_t>(target)] == 0) return;
        requested = target;
        if (++counts_[cell(row, target)] == 1) voices_->startPipeVoice(row, target);
        return;
    }
    // kNoPipe and kIdle are both negative, so neither touches a count.
    if (requested >= 0) {
        std::int32_t& held = counts_[cell(row, requested)];
        if (held > 0 && --held == 0) voices_->releasePipeVoice(row, requested);
    }
    requested = kIdle;
}

}  // namespace sonnarius::logic
