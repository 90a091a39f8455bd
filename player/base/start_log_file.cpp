#include "player/base/start_log_file.h"

#include "common/mutex.h"
#include "common/shown_name.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/output_failures.h"
#include "platform/output_file.h"
#include "platform/regular_file.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "player/base/terminate_handler.h"

#include <cerrno>
#include <charconv>

namespace sonnarius::base {

namespace {

// Every program that logs links this unit; naming the handler's flag here makes sure the
// terminate handler's unit, which installs itself during static initialisation, is linked too.
[[gnu::used]] const bool* const keepTerminateHandler = &terminateHandlerInstalled;

// The lines logged before the mode line are a start's own few; a larger file is not this start's.
constexpr std::size_t kMaxEarlierLines = 1 << 20;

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
    : file_(std::move(file)), ticks_(ticks != nullptr ? ticks : platform::bootTimeMs), held_(file_.empty()) {}

std::string StartLog::kept() const {
    LockGuard lock(mutex_);
    return heldLines_;
}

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

void StartLog::noteFailure(const std::string& why) {
    if (!failure_.empty()) return;
    std::error_code ec;
    const std::filesystem::path shown = std::filesystem::absolute(file_, ec);
    failure_ = shownName(ec ? file_ : shown) + ": " + why;
    if (counted_) unreported_ = why;
}

void StartLog::reportNewFailure() {
    std::string why;
    {
        LockGuard lock(mutex_);
        if (unreported_.empty()) return;
        why.swap(unreported_);
    }
    // Said outside the lock: the words go to this log too, which fails again without a word.
    platform::reportOutputFailure(platform::outputName("start log", file_), why);
}

void StartLog::countAsOutput(bool counted) {
    LockGuard lock(mutex_);
    counted_ = counted;
    if (!counted) unreported_.clear();
}

bool StartLog::usable() {
    if (withheld_) return false;  // the failure says why
    const std::string what = platform::notRegularFileText(file_);
    if (what.empty()) return true;
    noteFailure("it " + what);
    return false;
}

void StartLog::append(std::string_view marker, std::string_view message) {
    if (withheld_) return;
    if (held_) {
        if (heldLines_.size() < kMaxEarlierLines) heldLines_ += formatted(marker, message);
        return;
    }
    // A log that cannot be written loses the line; the caller goes on, and the failure is kept.
    if (usable() && !platform::appendToFile(file_, formatted(marker, message)))
        noteFailure(platform::systemErrorWords(errno));
}

void StartLog::restart() {
    hold();
    release();
}

void StartLog::hold() {
    LockGuard lock(mutex_);
    failure_.clear();
    withheld_ = false;
    held_ = true;
    heldLines_.clear();
}

void StartLog::begin(const std::string& text) {
    if (!usable()) return;
    platform::OutputFile file;
    if (!file.create(file_) || !file.write(text.data(), text.size())) noteFailure(file.lastError());
}

void StartLog::release() {
    {
        LockGuard lock(mutex_);
        if (!held_ || file_.empty()) return;
        held_ = false;
        begin(heldLines_);
        heldLines_.clear();
    }
    reportNewFailure();
}

void StartLog::withhold(const std::string& why) {
    {
        LockGuard lock(mutex_);
        if (file_.empty()) return;  // no file to keep the lines from
        held_ = false;
        heldLines_.clear();
        failure_.clear();
        noteFailure(why);
        withheld_ = true;
    }
    reportNewFailure();
}

void StartLog::putFirst(std::string_view message) {
    {
        LockGuard lock(mutex_);
        if (withheld_) return;
        std::string text = formatted({}, message);
        if (held_) {
            heldLines_.insert(0, text);
            return;
        }
        if (usable()) {
            // The lines since restart() are this start's own few: read whole, written after the first.
            std::string earlier;
            if (platform::readRegularFile(file_, kMaxEarlierLines, earlier) == platform::RegularFileRead::ok)
                text.append(earlier);
            begin(text);
        }
    }
    reportNewFailure();
}

std::string StartLog::writeFailure() const {
    LockGuard lock(mutex_);
    return failure_;
}

void StartLog::line(std::string_view message) {
    {
        LockGuard lock(mutex_);
        append({}, message);
    }
    reportNewFailure();
}

void StartLog::error(const std::string& message) {
    {
        LockGuard lock(mutex_);
        state_.lastError = toWideMessageFromString(message);
        append("ERROR: ", message);
        state_.failed = true;
    }
    reportNewFailure();
}

void StartLog::sampleError(const std::wstring& message) {
    {
        LockGuard lock(mutex_);
        state_.lastError = message;
        append("SAMPLE ERROR: ", utf8OfWideMessage(message));
        state_.failed = true;
    }
    reportNewFailure();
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
