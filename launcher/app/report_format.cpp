/*
 * Turns a time point into the local date and time shown in reports, day first for German and year
 * first for every other language code.
 */
#include "launcher/app/report_format.h"

#include <cstdio>
#include <ctime>

#include "launcher/texts/ui_texts.h"

namespace sonnarius::app {

std::string formatReportDate(std::chrono::system_clock::time_point time, std::int32_t language) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    // Without a usable time zone the UTC time is shown unchanged.
    if (localtime_r(&t, &parts) == nullptr && gmtime_r(&t, &parts) == nullptr) return {};
    // Either order takes 16 characters with a four-digit year; snprintf cuts anything longer than
    // the buffer.
    char text[64];
    if (language == texts::kGerman) {
        std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d", parts.tm_mday, parts.tm_mon + 1,
                      parts.tm_year + 1900, parts.tm_hour, parts.tm_min);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                      parts.tm_mday, parts.tm_hour, parts.tm_min);
    }
    return text;
}

}  // namespace sonnarius::app
