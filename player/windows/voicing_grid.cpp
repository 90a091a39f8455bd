/*
 * Maps slider columns, pixels and values onto each other, and turns an edit of a shown total into
 * a change of one pipe's own record in the user layer. The free functions hold the arithmetic; the
 * editor keeps the state of a drag between calls and writes through them. A drag begins with press
 * or grab, goes on through move or step, which do nothing without one, and ends with release. A
 * drag or button edit stores a copy of the user layer before its first change, and the queue
 * callbacks run after the change, so they see the new values.
 */
#include "player/windows/voicing_grid.h"

#include <algorithm>
#include <cmath>

#include "player/organ/perspective_limit.h"
#include "player/windows/temperament_form.h"

namespace sonnarius::windows {

namespace {
// A count outside the range is pulled into it, so 0 perspectives still give one level and one
// brightness column, 3 value columns in all.
int perspectivesIn(int perspectives) { return std::clamp(perspectives, 1, settings::kMaxPerspectiveCount); }
int valueColumns(int perspectives) { return 2 * perspectivesIn(perspectives) + 1; }
}  // namespace

// With 3 perspectives, columns 1 to 3 are levels and 4 to 6 brightnesses. There is no upper check:
// a column past 2n also counts as Brightness and -1 as Pitch, so a miss from gridColumnAt has to
// be sorted out before the call.
ColumnKind columnKind(int column, int perspectives) {
    if (column <= 0) return ColumnKind::Pitch;
    return column <= perspectivesIn(perspectives) ? ColumnKind::Level : ColumnKind::Brightness;
}

ColumnRange columnRange(ColumnKind kind) {
    switch (kind) {
        case ColumnKind::Pitch:
            return {-100, 200};
        case ColumnKind::Level:
            return {-48, 66};
        case ColumnKind::Brightness:
            return {-18, 36};
    }
    // Reached only for a value outside the enum; the span of 1 keeps sliderFraction from dividing
    // by zero.
    return {0, 1};
}

// The scale is linear, so zero need not lie in the middle: a level at x = 0.5 is 0.5 * 66 - 48 =
// -15 dB, and 0 dB lies at 48 / 66, about 0.73.
double voicingSliderValue(ColumnKind kind, double x) {
    const ColumnRange r = columnRange(kind);
    return std::clamp(x, 0.0, 1.0) * r.span + r.low;
}

double sliderFraction(ColumnKind kind, double value) {
    const ColumnRange r = columnRange(kind);
    return std::clamp((value - r.low) / r.span, 0.0, 1.0);
}

int gridColumnWidth(int clientWidth, int perspectives, const VoicingGridGeometry& g) {
    // In the default geometry 1000 pixels and 3 perspectives give (1000 - 92 - 94) / 7 = 116. The
    // floor leaves every track 16 pixels, so in a narrow window the columns together can be wider
    // than the client area.
    return std::max(g.besideTrack() + 16, (clientWidth - g.labelWidth - g.baseHarmWidth) / valueColumns(perspectives));
}

int gridColumnAt(int x, int clientWidth, int perspectives, const VoicingGridGeometry& g) {
    // Integer division rounds towards zero, so without this test an x just left of the first
    // column would count as column 0.
    if (x < g.labelWidth) return -1;
    const int column = (x - g.labelWidth) / gridColumnWidth(clientWidth, perspectives, g);
    return column < valueColumns(perspectives) ? column : -1;
}

int visibleGridRows(int clientHeight, const VoicingGridGeometry& g) {
    // Only whole rows count: at the default sizes a height of 300 gives (300 - 44) / 39 = 6, and a
    // row cut off at the bottom is left out.
    return std::max(1, (clientHeight - g.headerHeight) / g.rowHeight);
}

int clampGridScroll(int scroll, int rows, int clientHeight, const VoicingGridGeometry& g) {
    // The inner max keeps the upper bound at 0 when all rows fit; std::clamp must not be given an
    // upper bound below its lower one. With 61 rows and 6 visible the last scroll position is 55.
    return std::clamp(scroll, 0, std::max(0, rows - visibleGridRows(clientHeight, g)));
}

int knobOffset(ColumnKind kind, double value, int columnWidth, const VoicingGridGeometry& g) {
    // Uses the same track length as press and move, so knob and mouse agree: a column of 116 has a
    // track of 52, and a level of 0 dB lies at 52 * 48 / 66, cut to 37. The offset does not
    // include trackLeft.
    return static_cast<int>(std::max(columnWidth - g.besideTrack(), 1) * sliderFraction(kind, value));
}

std::vector<int> rankNotes(const settings::OrganVoicing& voicing, int rank) {
    std::vector<int> notes;
    // Starting at note 0 passes over a record of the rank with a negative note, such as the -1
    // that stands for the whole rank in the user layer.
    for (auto it = voicing.organVoicing.lower_bound({rank, 0}); it != voicing.organVoicing.end() && it->first.first == rank;
         ++it)
        notes.push_back(it->first.second);
    return notes;
}

double columnValue(const settings::OrganVoicing& voicing, int rank, int note, int column) {
    return voicing.pipePerspectiveLevel(rank, note, column);
}

// Works by difference: if the rank-wide record holds +20 cents and the pipe's own +5, the column
// shows 25, and a value of 30 adds 5 to the pipe's own record, making it +10. The value is not
// clamped here, and the column must lie in 0 to 2n because it becomes an array index.
void applyVoicingEdit(settings::OrganVoicing& voicing, int rank, int note, int column, double value) {
    settings::VoicingValues pipe = voicing.userVoicingFor(rank, note);
    const double delta = value - columnValue(voicing, rank, note, column);
    const int n = perspectivesIn(voicing.perspectiveCount);
    switch (columnKind(column, n)) {
        case ColumnKind::Pitch:
            pipe.pitchCents += delta;
            break;
        case ColumnKind::Level:
            pipe.perspectiveGainDb[static_cast<std::size_t>(column - 1)] += delta;
            break;
        case ColumnKind::Brightness:
            // With n = 3, column 5 is the second brightness, index 5 - 3 - 1 = 1.
            pipe.toneGainDb[static_cast<std::size_t>(column - n - 1)] += delta;
            break;
    }
    if (pipe.isNeutral())
        voicing.userVoicing.erase({rank, note});
    else
        voicing.userVoicing[{rank, note}] = pipe;
    voicing.userVoicingDirty = true;
}

std::string filterWindowTitle(int rankId, const std::string& rankName, int note) {
    std::string title = "Filter-Voicing – Benutzerkorrekturen – [";
    title += std::to_string(rankId);
    title += "] ";
    title += rankName;
    title += ", MIDI ";
    title += std::to_string(note);
    return title;
}

// Octaves add up, so the factors multiply: 1 octave rank-wide and 0.5 for the pipe give 2 to the
// power of 1.5, about 2.83.
FilterSettings pipeFilters(const settings::OrganVoicing& voicing, int rank, int note, int perspective) {
    const auto p = static_cast<std::size_t>(std::clamp(perspective, 0, 2));
    const settings::VoicingValues& wide = voicing.userVoicingFor(rank, -1);
    const settings::VoicingValues& pipe = voicing.userVoicingFor(rank, note);
    return {std::exp2(wide.toneFreqOctaves[p] + pipe.toneFreqOctaves[p]), wide.toneGainDb[p] + pipe.toneGainDb[p],
            std::exp2(wide.presenceFreqOctaves[p] + pipe.presenceFreqOctaves[p]),
            wide.presenceGainDb[p] + pipe.presenceGainDb[p]};
}

std::optional<double> parseFilterField(std::wstring_view text, bool factor) {
    const auto value = parseTypedNumber(text);
    if (!value) return std::nullopt;
    // Both limits are included. An accepted factor is above zero, as the logarithm in
    // applyFilterEdit needs.
    if (factor ? (*value < 0.00390625 || *value > 256) : (*value < -36 || *value > 36)) return std::nullopt;
    return value;
}

// The reverse of pipeFilters: a factor of 4 is 2 octaves, and with 0.5 rank-wide the pipe's own
// record gets 1.5. Pitch, levels and perspectives without an entry in `filters` keep their values,
// since the record starts as a copy; surplus entries are ignored.
void applyFilterEdit(settings::OrganVoicing& voicing, int rank, int note, const std::vector<FilterSettings>& filters) {
    const settings::VoicingValues& wide = voicing.userVoicingFor(rank, -1);
    settings::VoicingValues pipe = voicing.userVoicingFor(rank, note);
    for (std::size_t p = 0; p < filters.size() && p < organ::kMaxPerspectives; ++p) {
        pipe.toneFreqOctaves[p] = std::log2(filters[p].brightnessFactor) - wide.toneFreqOctaves[p];
        pipe.toneGainDb[p] = filters[p].brightnessDb - wide.toneGainDb[p];
        pipe.presenceFreqOctaves[p] = std::log2(filters[p].presenceFactor) - wide.presenceFreqOctaves[p];
        pipe.presenceGainDb[p] = filters[p].presenceDb - wide.presenceGainDb[p];
    }
    if (pipe.isNeutral())
        voicing.userVoicing.erase({rank, note});
    else
        voicing.userVoicing[{rank, note}] = pipe;
    voicing.userVoicingDirty = true;
}

void VoicingHistory::push(const settings::VoicingMap& userLayer) {
    copies_.push_back(userLayer);
    // Drops the oldest copy, so the earliest edits can no longer be undone once the limit is
    // passed.
    if (copies_.size() > kVoicingUndoSteps) copies_.pop_front();
}

bool VoicingHistory::undo(settings::VoicingMap& userLayer) {
    if (copies_.empty()) return false;
    userLayer = std::move(copies_.back());
    copies_.pop_back();
    return true;
}

void VoicingGridEditor::press(int rank, int note, int column, int x, int columnWidth, bool shift,
                              const VoicingGridGeometry& geometry) {
    dragRank_ = rank;
    dragNote_ = note;
    dragColumn_ = column;
    dragLastX_ = x;
    dragWidth_ = columnWidth;
    dragGeometry_ = geometry;
    dragValue_ = columnValue(voicing_, rank, note, column);
    // Has to come before apply, or undo would bring back the already changed value. One copy
    // covers the whole drag, since move stores none.
    history_.push(voicing_.userVoicing);
    const ColumnKind kind = columnKind(column, voicing_.perspectiveCount);
    // A click without Shift puts the value where the track was hit; with Shift the value stays
    // and the drag moves it finely.
    if (!shift)
        dragValue_ = voicingSliderValue(
            kind, static_cast<double>(x - column * columnWidth - geometry.labelWidth - geometry.trackLeft) /
                      std::max(columnWidth - geometry.besideTrack(), 1));
    const ColumnRange range = columnRange(kind);
    // Matters with Shift, where the old value can lie outside the range after a coupled edit.
    dragValue_ = std::clamp(dragValue_, range.low, range.high());
    apply(dragValue_);
}

// Adds up differences from the last x, so Shift can change during the drag without a jump. On a
// track of 52 pixels one pixel moves a level by 66 / 52, about 1.27 dB, or 0.127 with Shift.
// Movement past an end of the range is not stored up, so turning back acts at once.
void VoicingGridEditor::move(int x, bool shift) {
    if (!dragging()) return;
    const int delta = x - dragLastX_;
    dragLastX_ = x;
    const ColumnKind kind = columnKind(dragColumn_, voicing_.perspectiveCount);
    const ColumnRange range = columnRange(kind);
    const int track = dragWidth_ - dragGeometry_.besideTrack();
    const int divisor = track < 2 ? 1 : track;
    double step = delta * range.span / divisor;
    if (shift) step *= 0.1;
    dragValue_ = std::clamp(dragValue_ + step, range.low, range.high());
    apply(dragValue_);
}

void VoicingGridEditor::grab(int rank, int note, int column) {
    dragRank_ = rank;
    dragNote_ = note;
    dragColumn_ = column;
    dragLastX_ = 0;
    dragValue_ = columnValue(voicing_, rank, note, column);
    history_.push(voicing_.userVoicing);
}

void VoicingGridEditor::step(int steps, bool fine) {
    if (!dragging()) return;
    const ColumnRange range = columnRange(columnKind(dragColumn_, voicing_.perspectiveCount));
    // For the pitch one step is 200 * 0.01 = 2 cents, or 0.2 when fine; negative steps lower the
    // value.
    dragValue_ = std::clamp(dragValue_ + steps * range.span * (fine ? 0.001 : 0.01), range.low, range.high());
    apply(dragValue_);
}

void VoicingGridEditor::apply(double value) {
    const int n = perspectivesIn(voicing_.perspectiveCount);
    const ColumnKind kind = columnKind(dragColumn_, n);
    const bool coupled = (kind == ColumnKind::Level && coupleLevels) || (kind == ColumnKind::Brightness && coupleFilters);
    if (!coupled) {
        applyVoicingEdit(voicing_, dragRank_, dragNote_, dragColumn_, value);
    } else {
        // Every perspective moves by the dragged column's offset, even beyond its own range.
        const double offset = value - columnValue(voicing_, dragRank_, dragNote_, dragColumn_);
        const int first = kind == ColumnKind::Level ? 1 : n + 1;
        for (int c = first; c < first + n; ++c)
            applyVoicingEdit(voicing_, dragRank_, dragNote_, c, columnValue(voicing_, dragRank_, dragNote_, c) + offset);
    }
    if (queuePipe_) queuePipe_(dragRank_, dragNote_);
}

void VoicingGridEditor::release() {
    dragRank_ = dragNote_ = dragColumn_ = -1;
}

// The whole map is replaced and any pipe may differ, hence queueAll_. With no copy left nothing is
// marked or queued.
void VoicingGridEditor::undo() {
    if (!history_.undo(voicing_.userVoicing)) return;
    voicing_.userVoicingDirty = true;
    if (queueAll_) queueAll_();
}

void VoicingGridEditor::clearAll() {
    history_.push(voicing_.userVoicing);
    // Removes the rank-wide records as well as those of single pipes.
    voicing_.userVoicing.clear();
    voicing_.userVoicingDirty = true;
    if (queueAll_) queueAll_();
}

// A rank-wide correction goes on acting on the pipe; zeroPipe is the one that cancels it.
void VoicingGridEditor::erasePipe(int rank, int note) {
    history_.push(voicing_.userVoicing);
    voicing_.userVoicing.erase({rank, note});
    voicing_.userVoicingDirty = true;
    if (queuePipe_) queuePipe_(rank, note);
}

void VoicingGridEditor::setFilters(int rank, int note, const std::vector<FilterSettings>& filters) {
    history_.push(voicing_.userVoicing);
    applyFilterEdit(voicing_, rank, note, filters);
    if (queuePipe_) queuePipe_(rank, note);
}

// Writes the rank-wide record negated, so +20 cents there become -20 here and the sum is 0.
// Without a rank-wide correction the result is neutral and the pipe's record is erased, as in
// erasePipe.
void VoicingGridEditor::zeroPipe(int rank, int note) {
    history_.push(voicing_.userVoicing);
    const settings::VoicingValues& wide = voicing_.userVoicingFor(rank, -1);
    settings::VoicingValues pipe;
    pipe.pitchCents = -wide.pitchCents;
    pipe.gainDb = -wide.gainDb;
    for (std::size_t i = 0; i < organ::kMaxPerspectives; ++i) {
        pipe.perspectiveGainDb[i] = -wide.perspectiveGainDb[i];
        pipe.toneGainDb[i] = -wide.toneGainDb[i];
        pipe.toneFreqOctaves[i] = -wide.toneFreqOctaves[i];
        pipe.presenceGainDb[i] = -wide.presenceGainDb[i];
        pipe.presenceFreqOctaves[i] = -wide.presenceFreqOctaves[i];
    }
    if (pipe.isNeutral())
        voicing_.userVoicing.erase({rank, note});
    else
        voicing_.userVoicing[{rank, note}] = pipe;
    voicing_.userVoicingDirty = true;
    if (queuePipe_) queuePipe_(rank, note);
}

}  // namespace sonnarius::windows
