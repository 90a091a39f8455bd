// A stand-in for the JACK library whose client close never returns, as a real one's does when the
// server stopped answering (one stuck writing to a client that does not read). Preloaded
// (LD_PRELOAD) into a program under test, it takes the place of the library's jack_client_close;
// every other function, the open too, stays the library's, so the program meets a server that
// runs. Where SONNARIUS_HELD_CALL_MARK names a file, the close makes it as it begins to wait, so
// that a test knows the program is inside.
#include <fcntl.h>
#include <jack/jack.h>
#include <unistd.h>

#include <cstdlib>

extern "C" int jack_client_close(jack_client_t*) {
    if (const char* mark = std::getenv("SONNARIUS_HELD_CALL_MARK"); mark != nullptr && *mark != '\0') {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    // Held here for good: the program's termination signals are blocked in this thread, so no
    // signal ends the pause.
    for (;;) ::pause();
}
