// A stand-in for the JACK library whose client open never returns, as a real one's does when its
// metadata database in /dev/shm was left locked by a client killed during its set-up. Preloaded
// (LD_PRELOAD) into a program under test, it takes the place of the library's jack_client_open;
// every other function stays the library's. Where SONNARIUS_HELD_CALL_MARK names a file, the open
// makes it as it begins to wait, so that a test knows the program is inside.
#include <fcntl.h>
#include <jack/jack.h>
#include <unistd.h>

#include <cstdlib>

extern "C" jack_client_t* jack_client_open(const char*, jack_options_t, jack_status_t*, ...) {
    if (const char* mark = std::getenv("SONNARIUS_HELD_CALL_MARK"); mark != nullptr && *mark != '\0') {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    // Held here for good: the program's termination signals are blocked in this thread, so no
    // signal ends the pause.
    for (;;) ::pause();
}
