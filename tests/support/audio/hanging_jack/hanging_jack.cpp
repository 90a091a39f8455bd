// A stand-in for the JACK library whose client open never returns, as a real one's does when its
// metadata database in /dev/shm was left locked by a client killed during its set-up. Preloaded
// (LD_PRELOAD) into a program under test, it takes the place of the library's jack_client_open;
// every other function stays the library's. With SONNARIUS_HANGING_JACK=close the open is the
// library's and the client's close never returns instead, as one does when the server stopped
// answering. Where SONNARIUS_HELD_CALL_MARK names a file, the held call makes it as it begins to
// wait, so that a test knows the program is inside.
#include <dlfcn.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

bool holdsClose() {
    const char* held = std::getenv("SONNARIUS_HANGING_JACK");
    return held != nullptr && std::strcmp(held, "close") == 0;
}

[[noreturn]] void holdForGood() {
    if (const char* mark = std::getenv("SONNARIUS_HELD_CALL_MARK"); mark != nullptr && *mark != '\0') {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    // The program's termination signals are blocked in this thread, so no signal ends the pause.
    for (;;) ::pause();
}

}  // namespace

extern "C" jack_client_t* jack_client_open(const char* name, jack_options_t options, jack_status_t* status, ...) {
    if (!holdsClose()) holdForGood();
    using Open = jack_client_t* (*)(const char*, jack_options_t, jack_status_t*, ...);
    const auto open = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "jack_client_open"));
    // The programs never name a server through the options: the environment names it.
    return open != nullptr ? open(name, options, status) : nullptr;
}

extern "C" int jack_client_close(jack_client_t* client) {
    if (holdsClose()) holdForGood();
    using Close = int (*)(jack_client_t*);
    const auto close = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "jack_client_close"));
    return close != nullptr ? close(client) : -1;
}
