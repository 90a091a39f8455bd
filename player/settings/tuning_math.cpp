/*
 * Works out how far a pipe must be retuned, from what pitch the organ was recorded at, and how
 * much random detuning a pipe gets. The correction goes from the note to its nominal pitch, then
 * to a pitch class and that class's cents. Only the detuning generator keeps state between calls.
 */
#include "player/settings/tuning_math.h"

#include <algorithm>
#include <cmath>

namespace sonnarius::settings {

double nominalNote(double note, double baseHarm) {
    if (std::isfinite(baseHarm) && baseHarm > 0) return note + 12.0 * std::log2(baseHarm / 8.0);
    return note;
}

int pitchClassOf(double nominal) {
    const long long rounded = std::llround(nominal);
    // The remainder takes the sign of the dividend: -1 gives -1, which becomes 11.
    int cls = static_cast<int>(rounded % 12);
    if (cls < 0) cls += 12;
    return cls;
}

double concertPitchShiftCents(double chosenA1, double originalA1) {
    if (chosenA1 > 0 && originalA1 > 0) return 1200.0 * std::log2(chosenA1 / originalA1);
    return 0;
}

double centsFromTemperament(const TemperamentCents& cents, double note, double baseHarm, double recordedPitch,
                            double chosenA1, double originalA1) {
    const double shift = concertPitchShiftCents(chosenA1, originalA1);
    // The negated test also catches a NaN a1. Past this line originalA1 plays no part, since the
    // recorded pitch already contains it.
    if (!std::isfinite(recordedPitch) || recordedPitch <= 0 || !(chosenA1 > 0)) return shift;
    const double nominal = nominalNote(note, baseHarm);
    const int cls = pitchClassOf(nominal);
    // Summed in semitones, then scaled to cents: note 60 at base harmonic 8, +10 cents for C, a1
    // of 440 and a recorded pitch of 60.05 give (0 + 0.1 + 60 - 60.05) × 100 = 5.
    return (12.0 * std::log2(chosenA1 / 440.0) + cents[static_cast<std::size_t>(cls)] / 100.0 + nominal -
            recordedPitch) *
           100.0;
}

namespace {
double medianOfSorted(const std::vector<double>& sorted) {
    const std::size_t n = sorted.size();
    if (n % 2 == 1) return sorted[n / 2];
    return (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}
}  // namespace

double estimateOriginalA1(std::vector<double> estimates) {
    std::erase_if(estimates, [](double x) { return !std::isfinite(x) || x < 350.0 || x > 550.0; });
    if (estimates.empty()) return std::nan("");
    std::sort(estimates.begin(), estimates.end());
    const double m = medianOfSorted(estimates);
    std::vector<double> close;
    for (double x : estimates) {
        // Drops outliers: 440, 441 and 466 have the median 441, 466 lies about 95 cents off, and
        // the result is 440.5.
        if (std::fabs(1200.0 * std::log2(x / m)) <= 25.0) close.push_back(x);
    }
    // Two distant estimates can both miss their own mean: 400 and 500 give 450, with neither
    // within 25 cents.
    if (close.empty()) return m;
    return medianOfSorted(close);
}

double PipeDeviationGenerator::uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

double PipeDeviationGenerator::gaussian() {
    return normal_.next([this] { return uniform(); });
}

double PipeDeviationGenerator::next() {
    constexpr double kSigmaCents = 3.455;
    for (int rejected = 0; rejected < 10000; ++rejected) {
        const double value = gaussian() * kSigmaCents;
        // Redrawing instead of clamping keeps values from piling up at exactly ±6 cents.
        if (std::fabs(value) <= 6.0) return value;
    }
    return 0;
}

}  // namespace sonnarius::settings
