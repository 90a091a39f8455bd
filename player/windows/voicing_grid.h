#pragma once
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/settings/organ_voicing.h"

// The voicing grid without the window: one row per pipe of a rank, one slider column for the
// pitch, one per perspective for its level and one per perspective for its brightness, each
// showing the user's correction (0 = the maker's value). What a click, a drag, undo and the
// buttons do to the user layer. Main (window) thread only.
namespace sonnarius::windows {

inline constexpr int kGridHeaderHeight = 44;
inline constexpr int kGridRowHeight = 39;
inline constexpr int kGridLabelWidth = 92;
inline constexpr std::size_t kVoicingUndoSteps = 40;

// Where the grid's parts lie, in the grid's font: the given sizes (the defaults, for the font they
// were made for) where its texts fit them, larger where they do not. A value column holds its
// slider's track from `trackLeft` after its left edge and the value's text in the `valueWidth`
// pixels at its right edge.
struct VoicingGridGeometry {
    int labelWidth = kGridLabelWidth;  // the pipes' column ("MIDI 36"), at the left
    int headerHeight = kGridHeaderHeight;  // the headings' row: two lines of the font
    int rowHeight = kGridRowHeight;    // a pipe's row
    int valueWidth = 51;               // a value's text ("+12,50")
    int baseHarmWidth = 94;            // the base harmonic's column, at the right
    int trackLeft = 9;
    // What a value column holds beside its track: the track's start, the value and the gaps.
    int besideTrack() const { return trackLeft + valueWidth + 4; }
    bool operator==(const VoicingGridGeometry&) const = default;
};
// The geometry for a font: voicingGridGeometry (voicing_layout.h).

enum class ColumnKind { Pitch, Level, Brightness };
struct ColumnRange {
    double low;
    double span;
    double high() const { return low + span; }
};
// n perspectives give 2n + 1 value columns: pitch, n levels, n brightnesses.
ColumnKind columnKind(int column, int perspectives);
ColumnRange columnRange(ColumnKind kind);
// The value at slider position x (clamped to 0..1) and back.
double voicingSliderValue(ColumnKind kind, double x);
double sliderFraction(ColumnKind kind, double value);

// Geometry of a grid `clientWidth` pixels wide with n perspectives.
int gridColumnWidth(int clientWidth, int perspectives, const VoicingGridGeometry& geometry = {});
// The value column under x, or -1 (the label column or right of the last value column).
int gridColumnAt(int x, int clientWidth, int perspectives, const VoicingGridGeometry& geometry = {});
// Rows that fit into `clientHeight` (at least 1).
int visibleGridRows(int clientHeight, const VoicingGridGeometry& geometry = {});
// The first visible row clamped to the rows there are.
int clampGridScroll(int scroll, int rows, int clientHeight, const VoicingGridGeometry& geometry = {});
// The knob's left edge offset within its column for `value`.
int knobOffset(ColumnKind kind, double value, int columnWidth, const VoicingGridGeometry& geometry = {});

// The notes of the organ voicing's pipe records of `rank`, ascending.
std::vector<int> rankNotes(const settings::OrganVoicing& voicing, int rank);

// The user correction shown in `column` for a pipe (rank-wide and pipe records together).
double columnValue(const settings::OrganVoicing& voicing, int rank, int note, int column);
// Changes the pipe's user record so that the column shows `value` (the rank-wide record stays);
// a record that becomes neutral is removed.
void applyVoicingEdit(settings::OrganVoicing& voicing, int rank, int note, int column, double value);

// The two tone filters of a pipe in one perspective as the filter window shows them: frequency
// factors (2 to the power of the octaves) and strengths in dB, rank-wide and pipe corrections
// together.
struct FilterSettings {
    double brightnessFactor = 1;
    double brightnessDb = 0;
    double presenceFactor = 1;
    double presenceDb = 0;
};
// The filter window's title, naming the pipe it edits: "Filter-Voicing – Benutzerkorrekturen –
// [<rank id>] <rank name>, MIDI <note>".
std::string filterWindowTitle(int rankId, const std::string& rankName, int note);
inline constexpr const char* kFilterFieldMessage =
    "Ungültig: Frequenzfaktor 0,00390625–256 (1 = unverändert), Filterstärke -36 bis +36 dB.";
FilterSettings pipeFilters(const settings::OrganVoicing& voicing, int rank, int note, int perspective);
// A typed factor (0.00390625..256) or strength (-36..36 dB); nothing when it is not one.
std::optional<double> parseFilterField(std::wstring_view text, bool factor);
// Sets the pipe's corrections so that it shows `filters` in each perspective (rank-wide values
// stay); a record that becomes neutral is removed.
void applyFilterEdit(settings::OrganVoicing& voicing, int rank, int note, const std::vector<FilterSettings>& filters);

// Copies of the whole user layer, the newest last; at most 40.
class VoicingHistory {
public:
    void push(const settings::VoicingMap& userLayer);
    // Restores the newest copy into `userLayer` and drops it; false when there is none.
    bool undo(settings::VoicingMap& userLayer);
    std::size_t size() const { return copies_.size(); }

private:
    std::deque<settings::VoicingMap> copies_;
};

// What the grid's mouse and buttons do. `queuePipe(rank, note)` re-designs one pipe,
// `queueAll()` every pipe.
class VoicingGridEditor {
public:
    VoicingGridEditor(settings::OrganVoicing& voicing, std::function<void(int, int)> queuePipe,
                      std::function<void()> queueAll)
        : voicing_(voicing), queuePipe_(std::move(queuePipe)), queueAll_(std::move(queueAll)) {}

    bool coupleLevels = true;
    bool coupleFilters = true;

    // A button press on a value column of the pipe `note` of `rank` at x (column width w, the grid's
    // geometry `geometry`): starts a drag; without Shift the value jumps to the click.
    void press(int rank, int note, int column, int x, int columnWidth, bool shift,
               const VoicingGridGeometry& geometry = {});
    // A move during a drag to x.
    void move(int x, bool shift);
    // The keyboard's drag: takes hold of the pipe's value in `column` as it is (one step of undo for
    // the whole hold), then moves it by `steps` hundredths of the column's range (thousandths when
    // `fine`) at a time, until release().
    void grab(int rank, int note, int column);
    void step(int steps, bool fine);
    void release();
    bool dragging() const { return dragColumn_ >= 0; }

    void undo();
    void clearAll();
    // The pipe's own correction removed / set so that the pipe's total correction is zero.
    void erasePipe(int rank, int note);
    void zeroPipe(int rank, int note);

    // The filter window's values for the pipe, recorded for undo.
    void setFilters(int rank, int note, const std::vector<FilterSettings>& filters);

    const VoicingHistory& history() const { return history_; }

private:
    void apply(double value);

    settings::OrganVoicing& voicing_;
    std::function<void(int, int)> queuePipe_;
    std::function<void()> queueAll_;
    VoicingHistory history_;
    int dragRank_ = -1;
    int dragNote_ = -1;
    int dragColumn_ = -1;
    int dragLastX_ = 0;
    int dragWidth_ = 80;
    VoicingGridGeometry dragGeometry_;
    double dragValue_ = 0;
};

}  // namespace sonnarius::windows
