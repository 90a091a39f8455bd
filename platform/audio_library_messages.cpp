#include "platform/audio_library_messages.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/realtime.h"

namespace sonnarius::platform {
namespace {

std::atomic<AudioLibraryMessageSink> messageSink{nullptr};
std::atomic<bool> messagesRouted{false};

void deliver(std::string_view text) {
    const AudioLibraryMessageSink sink = messageSink.load(std::memory_order_acquire);
    if (sink == nullptr || RealtimeSection::active()) return;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    // The libraries report a failed call and then return -errno: the sink's own calls (a log's
    // file written) must leave the failure's errno as it was, or the call they report would
    // seem to have succeeded (ALSA's sequencer then returned no handle and crashed).
    const int failure = errno;
    sink(text);
    errno = failure;
}

// The libraries read errno after their message (ALSA's "open /dev/snd/seq failed" returns -errno):
// a handler leaves it as it was, or a failed open passes for one that succeeded and its handle,
// never made, is used (the sink's file writes set errno).
struct KeptErrno {
    const int value = errno;
    ~KeptErrno() { errno = value; }
};

void jackMessage(const char* text) {
    const KeptErrno kept;
    if (text == nullptr) return;
    deliver(std::string("JACK: ") + text);
}

// ALSA's own form: "ALSA lib <file>:<line>:(<function>) <message>[: <system error>]".
void alsaMessage(const char* file, int line, const char* function, int error, const char* format, ...) {
    const KeptErrno kept;
    char message[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    std::string text = std::string("ALSA lib ") + (file != nullptr ? file : "?") + ":" + std::to_string(line) + ":(" +
                       (function != nullptr ? function : "?") + ") " + message;
    if (error != 0) text += std::string(": ") + snd_strerror(error);
    deliver(text);
}

}  // namespace

void routeAudioLibraryMessages(AudioLibraryMessageSink sink) {
    messageSink.store(sink, std::memory_order_release);
    messagesRouted.store(true, std::memory_order_release);
    jack_set_error_function(&jackMessage);
    jack_set_info_function(&jackMessage);
    snd_lib_error_set_handler(&alsaMessage);
}

void keepAudioLibraryMessagesOffTheTerminal() {
    if (messagesRouted.exchange(true, std::memory_order_acq_rel)) return;
    jack_set_error_function(&jackMessage);
    jack_set_info_function(&jackMessage);
    snd_lib_error_set_handler(&alsaMessage);
}

}  // namespace sonnarius::platform
