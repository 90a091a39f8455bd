// The audio libraries' own messages, routed to the program's sink.
#include "platform/audio_library_messages.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <cerrno>
#include <string>
#include <vector>

namespace sonnarius::platform {
namespace {

std::vector<std::string> said;

// A sink that writes a file as the player's start log does: its writes set errno.
void writingSink(std::string_view text) {
    said.emplace_back(text);
    errno = 0;
}

// A message leaves errno as it was: ALSA returns -errno after its "open /dev/snd/seq failed", and a
// sink whose write set errno made that failed open pass for one that succeeded, whose handle was
// never made (the player died in snd_seq_open at every start in play mode without a sequencer).
TEST(AudioLibraryMessages, LeaveErrnoAsTheLibrarySetIt) {
    said.clear();
    routeAudioLibraryMessages(&writingSink);
    errno = ENOENT;
    snd_lib_error("seq_hw.c", 466, "snd_seq_hw_open", ENOENT, "open %s failed", "/dev/snd/seq");
    EXPECT_EQ(errno, ENOENT);
    errno = EACCES;
    jack_error_callback("cannot connect to server socket");
    EXPECT_EQ(errno, EACCES);
    routeAudioLibraryMessages(nullptr);
    EXPECT_EQ(said, (std::vector<std::string>{
                        "ALSA lib seq_hw.c:466:(snd_seq_hw_open) open /dev/snd/seq failed: No such file or directory",
                        "JACK: cannot connect to server socket"}));
}

}  // namespace
}  // namespace sonnarius::platform
