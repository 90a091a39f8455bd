#pragma once
#include <string>

// Locale-independent number texts for documents and log lines.
namespace sonnarius {

// The shortest general form with `significantDigits` digits, as printf's %.<n>g in the C locale
// (440 → "440", 442.5 → "442.5", 1e20 → "1e+20").
std::string formatGeneral(double value, int significantDigits);
// Fixed notation with `decimals` digits after the point (%.<n>f in the C locale).
std::string formatFixed(double value, int decimals);

}  // namespace sonnarius
