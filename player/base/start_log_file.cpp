#include "player/base/start_log_file.h"

#include "common/mutex.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/output_file.h"
#include "platform/text.h"
#include "player/base/terminate_handler.h"

#include <charconv>
#include <fstream>
#include <iterator>

namespace sonnarius::base {

namespace {

// Every program that logs links this unit; naming the handler's flag here makes sure the
// terminate handler's unit, which installs itself during static initialisation, is linked too.
[[gnu::used]] const bool* const keepTerminateHandler = &terminateHandlerInstalled;

// Sample error texts come from our own conversions and are valid; anything that is not a
// Unicode scalar value still reaches the log, as U+FFFD, rather than throwing.
std::string utf8OfWideMessage(const std::wstring& message) {
    std::wstring clean = message;
    for (wchar_t& c : clean) {
        const auto cp = static_cast<std::uint32_t>(c);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) c = static_cast<wchar_t>(0xFFFD);
    }
    return wideToUtf8(clean);
}

}  // namespace

StartLog::StartLog(std::filesystem::path file, TickSource ticks)
    : file_(std::move(file)), ticks_(ticks != nullptr ? ticks : platform::bootTimeMs) {}

std::string StartLog::formatted(std::string_view marker, std::string_view message) const {
    std::string text;
    text.reserve(32 + marker.size() + message.size());
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, ticks_()).ptr;
    text.append(digits, end);
    text.append(" ms | ");
    text.append(marker);
    text.append(message);
    text.append("\r\n");
    return text;
}

void StartLog::append(std::string_view marker, std::string_view message) {
    // A log that cannot be opened loses the line; the caller goes on.
    platform::appendToFile(file_, formatted(marker, message));
}

void StartLog::restart() {
    LockGuard lock(mutex_);
    platform::OutputFile file;
    file.create(file_);
}

void StartLog::putFirst(std::string_view message) {
    LockGuard lock(mutex_);
    // The lines since restart() are this start's own few: read whole, written after the first.
    std::string text = formatted({}, message);
    {
        std::ifstream earlier(file_, std::ios::binary);
        text.append(std::istreambuf_iterator<char>(earlier), std::istreambuf_iterator<char>());
    }
    platform::OutputFile file;
    if (file.create(file_)) file.write(text.data(), text.size());
}

void StartLog::line(std::string_view message) {
    LockGuard lock(mutex_);
    append({}, message);
}

void StartLog::error(const std::string& message) {
    LockGuard lock(mutex_);
    state_.lastError = toWideMessageFromString(message);
    append("ERROR: ", message);
    state_.failed = true;
}

void StartLog::sampleError(const std::wstring& message) {
    LockGuard lock(mutex_);
    state_.lastError = message;
    append("SAMPLE ERROR: ", utf8OfWideMessage(message));
    state_.failed = true;
}

StartupErrorState StartLog::errorState() const {
    LockGuard lock(mutex_);
    return state_;
}

bool StartLog::failed() const {
    LockGuard lock(mutex_);
    return state_.failed;
}

}  // namespace sonnarius::base
