/*
 * Rereads out-of-range numbers with strtod_l under a fixed "C" locale: 1e-400 gives 0.
 */
#include "common/json_reader.h"

#include <locale.h>
#include <cstdlib>

namespace sonnarius {

double readOutOfRangeNumber(std::string_view digits) {
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // strtod_l needs a terminating NUL, which a view lacks.
    const std::string text(digits);
    return strtod_l(text.c_str(), nullptr, classic);
}

}  // namespace sonnarius
