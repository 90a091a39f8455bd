#!/usr/bin/env python3
"""The check of what the compiler made passes on the repository's built tree, and on a planted tree
compiled here names every call planted outside its layer by its source line, however the source
spells it (the spellings the text checks let pass among them: an alias, a pointer to the function, a
name pasted together, a call through std::invoke), in a unity batch too, a call of a function the
batch itself defines among them; it passes the layers' own calls, the calls of a function or a test
an exception names, and what calls nothing it refuses.

    check_symbols_test.py [--build DIR] [--compiler CXX]   (DIR: the built tree of the repository's
                                                            check; ctest passes its own)

A planted line carries what the check must say of it in a comment: "// fault: <text>" (the fault
"<file>:<line> <text>"); a line without one must draw no fault."""
import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache beside the sources
from planted_tree import REPOSITORY, expect_run, report, run_script, write  # noqa: E402

OPEN = 'opens a file with open: read through platform/regular_file.h'
WAIT = 'waits for a child with '

# The program sources of the planted tree ({path: text}).
PROGRAM = {
    # Each way of writing a file that a spelling check let pass.
    'tools/writes.cpp': r'''#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
namespace stdfs = std::filesystem;
#define PASTE(a, b) a##b
constexpr int kFlags{O_WRONLY | O_CREAT};
void renameIt(const char* a, const char* b) { std::rename(a, b); }  // fault: replaces a file with rename
void renameRooted(const char* a, const char* b) { ::std::rename(a, b); }  // fault: replaces a file with rename
void copyIt(const stdfs::path& a, const stdfs::path& b) { stdfs::copy_file(a, b); }  // fault: copies a file with std::filesystem::copy_file(
void cut(const stdfs::path& p) { std::filesystem::resize_file(p, 0); }  // fault: cuts a file with std::filesystem::resize_file(
int braced(const char* p) { return open(p, kFlags, 0600); }  // fault: opens a file with open
int added(const char* p) {
    int flags = O_WRONLY;
    flags |= O_CREAT;
    return open(p, flags, 0600);  // fault: opens a file with open
}
int numeric(const char* p) { return open(p, 01101, 0600); }  // fault: opens a file with open
long direct(const char* p) { return syscall(SYS_openat, AT_FDCWD, p, 01101, 0600); }  // fault: makes a system call directly with syscall
void buffer(const char* p) {
    std::filebuf b;
    b.open(p, static_cast<std::ios_base::openmode>(16 | 32));  // fault: opens a file stream with std::basic_filebuf<char, std::char_traits<char> >::open(
}
int pasted(const char* p) { return PASTE(op, en)(p, O_WRONLY); }  // fault: opens a file with open
void streamed(const std::string& p) { std::ofstream out(p); out << "x"; }  // fault: opens a file stream with std::basic_filebuf
''',
    # The toolkit's writer, and its windows made outside gui/.
    'tools/toolkit.cpp': r'''#include <wx/dialog.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/textfile.h>
bool save(wxTextFile& text) { return text.Write(); }  // fault: opens a file through the toolkit with wxTextBuffer::Write(
bool swept(const wxString& folder) { return wxDir::Remove(folder, wxPATH_RMDIR_RECURSIVE); }  // fault: deletes with wxDir::Remove(
class Asked final : public wxDialog
{
public:
    Asked() {}  // fault: makes a top-level window with wxDialog::Init()
};
wxDialog* ask() { return new Asked; }
wxFrame* frame() {
    auto* made = new wxFrame;  // fault: makes a top-level window with wxFrame::Init()
    made->Create(nullptr, wxID_ANY, "x");  // fault: makes a top-level window with wxFrame::Create(
    return made;
}
''',
    # Processes, waits, a shell and JACK, spelt as the text rules did not foresee.
    'tools/processes.cpp': r'''#include <cstdlib>
#include <jack/jack.h>
#include <netdb.h>
#include <sys/wait.h>
#include <unistd.h>
#define LOOKUP(a, b) a##b
int runProgram(const char* path, const char* argument);
int forked() { return ::fork (); }  // fault: starts a process with fork
int shell() { return std::system ("true"); }  // fault: starts a shell with system
int spaced(int pid) { int s = 0; ::waitpid (pid, &s, 0); return s; }  // fault: waits for a child with waitpid
int any() { siginfo_t i{}; return waitid(P_ALL, 0, &i, WEXITED); }  // fault: waits for a child with waitid
int bare() { int s = 0; wait(&s); return s; }  // fault: waits for a child with wait
int commented(int pid) { int s = 0; waitpid(pid,&s,0); /* not WNOHANG */ return s; }  // fault: waits for a child with waitpid
int tool() { return runProgram("/usr/bin/jack_connect", "a"); }  // fault: names JACK's client tool "jack_connect" as a program
void end(jack_client_t* client) { jack_client_close(client); }  // fault: opens or ends a JACK client with jack_client_close
int found(addrinfo** r) { return LOOKUP(getaddr, info)("h", "443", nullptr, r); }  // fault: waits without end for a server, a device, a display or a drive with getaddrinfo
''',
    # A drive's free space asked outside the layer that says the wait: a network share whose server
    # is gone holds the call in the kernel.
    'tools/drive_questions.cpp': r'''#include <filesystem>
#include <sys/statvfs.h>
namespace stdfs = std::filesystem;
unsigned long freeAt(const char* p) { struct statvfs s {}; return ::statvfs (p, &s) == 0 ? s.f_bavail : 0; }  // fault: waits without end for a server, a device, a display or a drive with statvfs
unsigned long long roomAt(const stdfs::path& p) { return stdfs::space(p).available; }  // fault: waits without end for a server, a device, a display or a drive with std::filesystem::space(
''',
    # Deleting outside the output layer, counting processors past the affinity (a sysconf by its
    # number, a name pasted together), and calls looked up by name.
    'tools/cleanup.cpp': r'''#include <cstdio>
#include <dlfcn.h>
#include <experimental/filesystem>
#include <filesystem>
#include <thread>
#include <unistd.h>
namespace stdfs = std::filesystem;
#define PASTE(a, b) a##b
void sweep(const stdfs::path& folder) { stdfs::remove_all(folder); }  // fault: deletes with std::filesystem::remove_all(
bool drop(const stdfs::path& file) { std::error_code e; return stdfs::remove(file, e); }  // fault: deletes with std::filesystem::remove(
void older(const char* p) { std::experimental::filesystem::remove_all(p); }  // fault: deletes with std::experimental::filesystem::v1::remove_all(
int gone(const char* p) { return ::unlink(p) + std::remove(p); }  // fault: deletes with unlink
long cpus() { return sysconf(84); }  // fault: counts processors with sysconf
unsigned pasted() { return std::thread::PASTE(hardware_, concurrency)(); }  // fault: counts processors with std::thread::hardware_concurrency()
using Open = int (*)(const char*, int);
int hidden(const char* p) { return reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open"))(p, 0); }  // fault: looks a function up by name with dlsym
''',
    # The toolkit's own calls looked up by name in gui/, and a refused one among them.
    'gui/toolkit_calls.cpp': r'''#include <dlfcn.h>
using Move = void (*)(void*, int, int);
void move(void* window) { reinterpret_cast<Move>(::dlsym(RTLD_DEFAULT, "gtk_window_move"))(window, 1, 2); }
using Rename = int (*)(const char*, const char*);
int moved(const char* a, const char* b) { return reinterpret_cast<Rename>(::dlsym(RTLD_DEFAULT, "rename"))(a, b); }  // fault: holds the name "rename" beside a lookup by name
''',
    # An excepted function and a second write beside it.
    'tools/excepted.cpp': r'''#include <fcntl.h>
#include <unistd.h>
int lockFile(const char* p) { return ::open(p, O_RDWR | O_CREAT, 0600); }
int second(const char* p) { return ::open(p, O_WRONLY | O_CREAT | O_TRUNC, 0600); }  // fault: opens a file with open
int unlock(const char* p) { return ::unlink(p); }
long page() { return ::sysconf(_SC_PAGESIZE); }
int another(const char* p) { return ::unlink(p); }  // fault: deletes with unlink
''',
    # Two sources of one unity batch (the batch itself below): each fault by its own source.
    'tools/batch_a.cpp': r'''#include <cstdio>
int moved(const char* a, const char* b) { return std::rename(a, b); }  // fault: replaces a file with rename
''',
    'tools/batch_b.cpp': r'''#include <unistd.h>
int started() { return fork(); }  // fault: starts a process with fork
''',
    # A lock taken past the wrapper that guarded builds check.
    'tools/locks.cpp': r'''#include <mutex>
std::mutex guarded;
void locked() { std::lock_guard<std::mutex> hold(guarded); }  // fault: locks directly with pthread_mutex_lock
''',
    # What refuses nothing: a member of ours named open, the standard library's own waits, a message,
    # a lock through the wrapper.
    'tools/quiet.cpp': r'''#include <atomic>
#include <filesystem>
#include <string>
#include "common/mutex.h"
struct Pipe { int open(const char* name); };
Mutex kept;
int quiet(Pipe& pipe, std::atomic<bool>& flag) {
    kept.lock();
    flag.wait(false);
    flag.notify_all();
    const std::string said = "jack_connect said: not a valid port";
    kept.unlock();
    return pipe.open(said.c_str()) + static_cast<int>(std::filesystem::exists("x"));
}
''',
    'common/mutex.h': r'''#pragma once
#include <mutex>
class Mutex {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
private:
    std::mutex mutex_;
};
''',
    # The launcher's lines written past its terminal, however spelt, and a write to a file of its own
    # named with its reason beside a second one that is not.
    'launcher/app/new_page.cpp': r'''#include <cstdio>
#include <iostream>
#include <unistd.h>
#include <wx/crt.h>
#define PASTE(a, b) a##b
void written() { ::write(2, "x\n", 2); }  // fault: writes to a standard stream with write
void pointed() { auto say = &std::puts; say("x"); }  // fault: writes to a standard stream with puts
void pasted() { std::PASTE(c, err) << "x\n"; }  // fault: writes to a standard stream with std::cerr
void toolkit() { wxPrintf("x\n"); }  // fault: writes to a standard stream with wprintf
void logged(std::FILE* log, int n) { std::fprintf(log, "%d", n); }  // fault: writes to a standard stream with fprintf
void failed() { ::perror("x"); }  // fault: writes to a standard stream with perror
int formatted(char* b) { return std::snprintf(b, 4, "%d", 1); }
''',
    'launcher/app/terminal.cpp': r'''#include <cstdio>
void say(const char* text) { std::fputs(text, stderr); }
''',
    'launcher/procedure/new_mark.cpp': r'''#include <unistd.h>
long markFile(int fd) { return ::write(fd, "1", 1); }
long again(int fd) { return ::write(fd, "2", 1); }  // fault: writes to a standard stream with write
''',
    # A document read once the samples load, through a pointer and std::invoke; the organ project's
    # reading of a text the start read is none.
    'player/loading/new_rank.cpp': r'''#include <functional>
#include "player/base/documents.h"
namespace fs = std::filesystem;
namespace sonnarius::loading {
std::string pointed(const fs::path& p) { auto read = &base::readDocument; return read(p, 9, base::DocumentOrigin::disk); }  // fault: reads a document with sonnarius::base::readDocument(
std::string invoked(const fs::path& p) { return std::invoke(&base::readDocument, p, 9, base::DocumentOrigin::disk); }  // fault: reads a document with sonnarius::base::readDocument(
int parsed(const fs::path& p) { return organ::parseOrganDocumentJson(p).kind; }  // fault: reads a document with sonnarius::organ::parseOrganDocumentJson(
int ofText(const std::string& text, const fs::path& p) { return organ::parseOrganDocumentJson(text, p).kind; }
int piece(const fs::path& p) { return midifile::readMidiScore(p); }  // fault: reads a document with sonnarius::midifile::readMidiScore(
int aids(const std::string& organText) { return registration::readAidProfilesOfRun(organText, 1); }  // fault: reads a document with sonnarius::registration::readAidProfilesOfRun(
}  // namespace sonnarius::loading
''',
    'player/base/documents.h': r'''#pragma once
#include <filesystem>
#include <string>
namespace sonnarius::base {
enum class DocumentOrigin { containerFirst, disk };
std::string readDocument(const std::filesystem::path& path, std::uintmax_t maxBytes, DocumentOrigin origin);
}  // namespace sonnarius::base
namespace sonnarius::organ {
struct JsonValue { int kind; };
JsonValue parseOrganDocumentJson(const std::filesystem::path& path);
JsonValue parseOrganDocumentJson(const std::string& text, const std::filesystem::path& path);
}  // namespace sonnarius::organ
namespace sonnarius::program {
std::string readLogicDocument(const std::string& path);
}  // namespace sonnarius::program
namespace sonnarius::midifile { int readMidiScore(const std::filesystem::path& path); }
namespace sonnarius::registration { int readAidProfilesOfRun(const std::string& organText, int runtime); }
''',
    # A reader and the late code that calls it, in one unity batch (below): the call is of a function
    # the object defines; the start's call in the same batch is none.
    'player/program/organ_of_run.cpp': r'''#include "player/base/documents.h"
std::string sonnarius::program::readLogicDocument(const std::string& path) { return path + "!"; }
''',
    'player/program/player_run.cpp': r'''#include "player/base/documents.h"
namespace sonnarius::program {
std::size_t replay(const std::string& path) { return readLogicDocument(path).size(); }  // fault: reads a document with sonnarius::program::readLogicDocument(
}  // namespace sonnarius::program
''',
    'player/program/start_steps.cpp': r'''#include "player/base/documents.h"
namespace sonnarius::program {
std::size_t start(const std::string& path) { return readLogicDocument(path).size(); }
}  // namespace sonnarius::program
''',
    # The layers' own calls.
    'platform/child_process.cpp': r'''#include <sys/wait.h>
#include <unistd.h>
int startChild() { const int pid = fork(); int s = 0; waitpid(pid, &s, 0); return s; }
''',
    'platform/atomic_file.cpp': r'''#include <cstdio>
#include <fcntl.h>
#include <filesystem>
int replace(const char* a, const char* b) { return ::open(a, O_WRONLY | O_CREAT, 0600) + std::rename(a, b); }
void clean(const std::filesystem::path& left) { std::filesystem::remove_all(left); }
''',
    'platform/cpu_topology.cpp': r'''#include <unistd.h>
long online() { return ::sysconf(_SC_NPROCESSORS_ONLN); }
''',
    'platform/jack_client.cpp': r'''#include <jack/jack.h>
jack_client_t* opened(const char* name, jack_status_t* status) { return jack_client_open(name, JackNoStartServer, status); }
''',
    'platform/drive_space.cpp': r'''#include <sys/statvfs.h>
unsigned long freeAt(const char* p) { struct statvfs s {}; return ::statvfs(p, &s) == 0 ? s.f_bavail : 0; }
''',
    'gui/top_level.cpp': r'''#include <wx/frame.h>
wxFrame* makeFrame() { return new wxFrame(nullptr, wxID_ANY, "x"); }
''',
}
# The tests of the planted tree: a wait outside the reapers; the toolkit's input outside its helpers;
# sleeps, waits on descriptors and readings of the real clock however spelt, in a window test too;
# the poll helper's own, and a test an exception names.
TESTS = {
    'tests/tools/reap_test.cpp': r'''#include <sys/wait.h>
int reap(int pid) { int s = 0; return ::waitpid(pid, &s, 0); }  // fault: waits for a child with waitpid
''',
    'tests/support/polling/child_process.cpp': r'''#include <sys/wait.h>
int reap(int pid) { int s = 0; return ::waitpid(pid, &s, 0); }
''',
    'launcher/procedure/clock.h': r'''#pragma once
namespace sonnarius::procedure {
struct Clock { virtual ~Clock() = default; virtual double nowSeconds() = 0; };
struct SteadyClock final : Clock { double nowSeconds() override; };
}  // namespace sonnarius::procedure
''',
    'tests/support/gui/event_loop.cpp': r'''#include <wx/uiaction.h>
bool clickWithMouse() { wxUIActionSimulator mouse; return mouse.MouseClick(); }
''',
    'tests/support/polling/poll.cpp': r'''#include <chrono>
#include <thread>
bool pollUntil(bool (*done)()) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}
''',
    'tests/windows/window_test.cpp': r'''#include <chrono>
#include <poll.h>
#include <thread>
#include <wx/uiaction.h>
#include <wx/utils.h>
void clicked() { wxUIActionSimulator mouse; mouse.MouseClick(); }  // fault: gives input directly with wxUIActionSimulator::
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }  // fault: sleeps with nanosleep through void std::this_thread::sleep_for<
void milli() { wxMilliSleep(1600); }  // fault: sleeps with wxMilliSleep(
int polled() { return ::poll(nullptr, 0, 1600); }  // fault: waits on descriptors with poll
''',
    'tests/pages/stream_rules_test.cpp': r'''#include <chrono>
#include <sys/select.h>
#include <thread>
#include <unistd.h>
namespace tt = std::this_thread;
void paused() { tt::sleep_for(std::chrono::milliseconds(1600)); }  // fault: sleeps with nanosleep
void microseconds() { ::usleep(1000); }  // fault: sleeps with usleep
int selected(timeval* t) { return ::select(0, nullptr, nullptr, nullptr, t); }  // fault: waits on descriptors with select
''',
    'tests/tools/clock_test.cpp': r'''#include <chrono>
#include <cstdint>
#include <ctime>
#include <gtest/gtest.h>
#include "launcher/procedure/clock.h"
namespace sonnarius::platform { std::uint64_t steadyNs(); struct PacingClock; PacingClock& steadyPacingClock(); }
using Tick = std::chrono::steady_clock;
#define PASTED(a) std::chrono::steady_##a
bool aliased(Tick::time_point t0) { return Tick::now() - t0 < std::chrono::seconds(2); }  // fault: reads the real clock with std::chrono::_V2::steady_clock::now()
bool pointed(Tick::time_point t0) { auto now = &Tick::now; return now() - t0 < std::chrono::seconds(2); }  // fault: reads the real clock with std::chrono::_V2::steady_clock::now()
auto filed() { return std::chrono::file_clock::now(); }  // fault: reads the real clock with std::chrono::_V2::system_clock::now()
auto pasted() { return PASTED(clock)::now(); }  // fault: reads the real clock with std::chrono::_V2::steady_clock::now()
long ticked() { timespec t{}; ::clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec; }  // fault: reads the real clock with clock_gettime
std::uint64_t stamped() { return sonnarius::platform::steadyNs(); }  // fault: reads the real clock with sonnarius::platform::steadyNs()
void* paced() { return &sonnarius::platform::steadyPacingClock(); }  // fault: reads the real clock with sonnarius::platform::steadyPacingClock()
double procedure() { sonnarius::procedure::SteadyClock steady; return steady.nowSeconds(); }  // fault: reads the real clock with sonnarius::procedure::SteadyClock::nowSeconds()
TEST(Clock, ReadingsAgree) {
    const auto before = Tick::now();
    EXPECT_LE(before, Tick::now());
}
TEST(Clock, Other) {
    EXPECT_LE(Tick::now(), Tick::now());  // fault: reads the real clock with std::chrono::_V2::steady_clock::now()
}
''',
}
# The batches, as CMake writes them into the build tree.
BATCHES = [('tools/CMakeFiles/sntool.dir/Unity/unity_0_cxx.cxx', ['tools/batch_a.cpp', 'tools/batch_b.cpp']),
           ('player/program/CMakeFiles/sn_program.dir/Unity/unity_0_cxx.cxx',
            ['player/program/organ_of_run.cpp', 'player/program/player_run.cpp', 'player/program/start_steps.cpp'])]
BATCHED = [member for _, members in BATCHES for member in members]
# Compiled with the toolkit's headers.
TOOLKIT = ('tools/toolkit.cpp', 'gui/top_level.cpp', 'gui/toolkit_calls.cpp', 'launcher/app/new_page.cpp',
           'tests/windows/window_test.cpp', 'tests/support/gui/event_loop.cpp')
# Compiled without line tables: the object's sources answer for its calls.
NO_LINES = 'tools/nolines.cpp'
NO_LINES_TEXT = '#include <fcntl.h>\nint opened(const char* p) { return ::open(p, O_WRONLY | O_CREAT, 0600); }\n'
EXCEPTIONS = {
    'scripts/check-writes-exceptions.txt': 'tools/excepted.cpp:lockFile open a planted lock file, made and never written\n',
    'scripts/check-symbols-exceptions.txt': 'tools/excepted.cpp:unlock delete a planted lock file, removed as the lock goes\n'
                                            'tools/excepted.cpp:page cpus a planted sysconf of the page size\n'
                                            'launcher/procedure/new_mark.cpp:markFile terminal a planted mark written '
                                            'into a file it opened\n'
                                            'tests/tools/clock_test.cpp:Clock.ReadingsAgree clock a planted test of '
                                            'the clock itself\n',
}
STALE = 'tools/excepted.cpp:lockFile syscall a planted system call\n'


def toolkit_flags():
    result = subprocess.run(['wx-config', '--cxxflags'], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError('wx-config --cxxflags failed: %s' % result.stderr)
    return result.stdout.split()


def expected_faults(path, text):
    """The faults a planted source's "// fault:" comments ask for, each "<file>:<line> <text>"."""
    found = []
    for number, line in enumerate(text.split('\n'), 1):
        marker = re.search(r'// fault: (.*)$', line)
        if marker:
            found.append('%s:%d %s' % (path, number, marker.group(1)))
    return found


def compile_tree(root, build, compiler):
    """Compiles every planted source as the build would (line tables, -O1, the prefix maps of
    CMakeLists.txt), and writes the compile commands. Returns the compile failures."""
    common = ['-std=c++20', '-O1', '-g1', '-ffile-prefix-map=%s/=' % root, '-ffile-prefix-map=%s/=' % build]
    toolkit = toolkit_flags()
    jobs = []
    common.append('-I%s' % root)
    sources = [p for p in list(PROGRAM) + list(TESTS) if p.endswith('.cpp') and p not in BATCHED]
    for path in sources:
        flags = list(common)
        if path in TOOLKIT:
            flags += toolkit
        if path == 'tools/processes.cpp':
            flags += ['-fsanitize=address,undefined']  # the sanitizer tree's strings lie elsewhere
        if path.startswith('tests/'):
            # The tree's test code is compiled with -Og; a window test's at -O0 here, so that the
            # standard library's sleep is not inlined and its caller is followed.
            flags = [f for f in flags if f != '-O1'] + ['-O0' if path.startswith('tests/windows/') else '-Og']
        jobs.append((os.path.join(root, path), 'objects/%s.o' % path.replace('/', '_'), flags))
    for batch_path, members in BATCHES:
        batch = os.path.join(build, batch_path)
        write(build, batch_path, ''.join('#include "%s"\n\n' % os.path.join(root, m) for m in members))
        jobs.append((batch, batch_path + '.o', common))
        os.makedirs(os.path.dirname(batch + '.o'), exist_ok=True)
    jobs.append((os.path.join(root, NO_LINES), 'objects/nolines.o', ['-std=c++20', '-O1']))
    os.makedirs(os.path.join(build, 'objects'), exist_ok=True)
    entries = [{'directory': build, 'file': source,
                'arguments': [compiler] + flags + ['-o', output, '-c', source]} for source, output, flags in jobs]
    with open(os.path.join(build, 'compile_commands.json'), 'w') as out:
        json.dump(entries, out)

    def run(entry):
        result = subprocess.run(entry['arguments'], cwd=build, capture_output=True, text=True)
        return None if result.returncode == 0 else '%s: %s' % (entry['file'], result.stderr[-2000:])

    with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        return [failure for failure in pool.map(run, entries) if failure]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', help='the built tree of the repository\'s check')
    parser.add_argument('--compiler', default='c++')
    args = parser.parse_args()
    failures = []
    build = args.build or os.path.join(REPOSITORY, 'build', 'asan')
    code, err = run_script('check-symbols.py', '--build', build, REPOSITORY)
    if code == 2 and 'keeps line tables' in err:
        print('the repository\'s tree keeps no line tables (a Release tree): only the planted tree is checked')
    else:
        expect_run(failures, 'the repository', (code, err), 0)
    with tempfile.TemporaryDirectory() as root:
        root = os.path.realpath(root)
        planted_build = os.path.join(root, 'build')
        write(root, 'CMakeLists.txt', 'set(SONNARIUS_FOLDERS\n  common\n  platform\n  gui\n  player/base\n  player/loading\n'
              '  player/program\n  launcher/procedure\n  launcher/app\n  tools\n)\n')
        for path, text in list(PROGRAM.items()) + list(TESTS.items()):
            write(root, path, text)
        write(root, NO_LINES, NO_LINES_TEXT)
        for path, text in EXCEPTIONS.items():
            write(root, path, text)
        failures += compile_tree(root, planted_build, args.compiler)
        if failures:
            return report(failures)
        said = [f for path, text in list(PROGRAM.items()) + list(TESTS.items()) for f in expected_faults(path, text)]
        said.append('tools/nolines.cpp (the object objects/nolines.o, which holds no line for it) ' + OPEN[:-42])
        code, err = run_script('check-symbols.py', '--build', planted_build, root)
        expect_run(failures, 'the planted tree', (code, err), 1, said)
        # No fault beyond those asked for: every fault line names a planted "// fault:" line.
        faults = [line for line in err.split('\n') if re.match(r'check-symbols: \S+:\d+ ', line)]
        asked = {f.split(' ', 1)[0] for f in said}
        for line in faults:
            where = line.split()[1]
            if where not in asked:
                failures.append('a fault on a line that asked for none: %s' % line)
        # An exception of the check's own list that names no call any more.
        write(root, 'scripts/check-symbols-exceptions.txt', STALE)
        code, err = run_script('check-symbols.py', '--build', planted_build, root)
        expect_run(failures, 'a stale exception', (code, err), 1,
                   ['scripts/check-symbols-exceptions.txt:1: tools/excepted.cpp:lockFile syscall names no call the '
                    'objects make any more'])
    return report(failures)


if __name__ == '__main__':
    sys.exit(main())
