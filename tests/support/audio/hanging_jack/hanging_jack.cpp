// A stand-in for the JACK library whose client open never returns, as a real one's does when its
// metadata database in /dev/shm was left locked by a client killed during its set-up. Preloaded
// (LD_PRELOAD) into a program under test, it takes the place of the library's jack_client_open;
// every other function stays the library's.
#include <jack/jack.h>
#include <unistd.h>

extern "C" jack_client_t* jack_client_open(const char*, jack_options_t, jack_status_t*, ...) {
    // Held here for good: the program's termination signals are blocked in this thread, so no
    // signal ends the pause.
    for (;;) ::pause();
}
