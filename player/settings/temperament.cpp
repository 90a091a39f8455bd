/*
 * Holds the fixed table of built-in temperaments and looks a row up by its id. The tuning
 * arithmetic adds a row's cents, picked by pitch class, to a pipe's nominal pitch.
 */
#include "player/settings/temperament.h"

namespace sonnarius::settings {

// Index 9 is 0 in every row, so a change of temperament leaves the A pipes at the chosen a1; a new
// row needs the same.
const std::array<Temperament, kBuiltinTemperamentCount> builtinTemperaments{{
    {"equal", L"Gleichstufig", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"pythagorean", L"Pythagoreisch", {-6, 8, -2, -12, 2, -8, 6, -4, 10, 0, -10, 4}},
    {"meantone-quarter", L"Mitteltönig 1/4-Komma", {10, -14, 3, 20, -3, 14, -10, 7, -17, 0, 17, -7}},
    {"meantone-sixth",
     L"Mitteltönig 1/6-Komma",
     {4.888, -6.518, 1.629, 9.776, -1.63, 6.517, -4.888, 3.259, -8.147, 0, 8.147, -3.259}},
    {"werckmeister-iii", L"Werckmeister III", {12, 2, 4, 6, 2, 10, 0, 8, 4, 0, 8, 4}},
    {"kirnberger-iii", L"Kirnberger III", {10, 1, 3, 4, -3, 8, 1, 7, 2, 0, 6, -2}},
    {"kellner", L"Kellner", {8, -2, 3, 2, -3, 6, -4, 5, 0, 0, 4, -1}},
    {"vallotti", L"Vallotti", {6, 0, 2, 4, -2, 8, -2, 4, 2, 0, 6, -4}},
    {"young-ii", L"Young II (1800)", {6, -4, 2, 0, -2, 4, -6, 4, -2, 0, 2, -4}},
    {"neidhardt-iii", L"Neidhardt 1724 III", {5.86, 0, 1.95, 1.95, -1.95, 3.91, -1.95, 3.91, 1.95, 0, 1.95, -1.95}},
}};

// Points into the table itself, so the caller must not free it. "original" has no row and gives
// null.
const Temperament* findTemperament(std::string_view id) {
    for (const Temperament& t : builtinTemperaments) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

}  // namespace sonnarius::settings
