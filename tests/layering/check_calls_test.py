#!/usr/bin/env python3
"""The check of calls only one place may make (a shell, a wait without end, a JACK client's open or
end, JACK's tools, strspn, a library call that can wait without end, the loader of an organ's ranks)
passes on the repository, names each call planted elsewhere by file and line however it is spelt,
and passes what is none: members, declarations, comments and messages."""
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache beside the sources
from planted_tree import REPOSITORY, expect_run, report, run_script, write  # noqa: E402

# None of these is a call the rules refuse.
QUIET = {
    'tools/quiet.cpp': '''#include <sys/wait.h>
// std::system("true"); ::waitpid(pid, &s, 0); popen("x", "r")
/* wait(&s) and runProgram("/usr/bin/jack_connect") */
const char* kText = "the file system (tmpfs) and wait(&s) and strspn";
const char* kWhy = "jack_connect said: not a valid port";
int wait(int timeoutMs);
struct Pcm { int wait(int timeoutMs); };
int Pcm::wait(int timeoutMs) { return timeoutMs; }
void members(Pcm& pcm, Cv& cv, Lock& lock) {
    pcm.wait(1);
    cv.wait(lock);
    ChildProcess::wait();
    other::system(1);
}
long page() { return ::sysconf(_SC_PAGESIZE) + pcm.sysconf(84); }
int look(int pid) {
    int status = 0;
    return ::waitpid(pid, &status,
                     WNOHANG);
}
''',
    'tests/support/polling/child_process.cpp': 'int reap(int pid) { int s; return ::waitpid(pid, &s, 0); }\n',
    'tests/support/common/program_run.cpp': 'int reap(int pid) { int s; return waitpid(pid, &s, 0); }\n',
    'platform/child_process.cpp': 'int reap(int pid) { int s; return ::waitpid(pid, &s, 0); }\n',
    'platform/jack_client.cpp': 'void end(jack_client_t* c) { jack_client_close(c); }\n',
    'tests/tools/quiet_test.cpp': 'TEST(Quiet, Waits) { ChildProcess child; child.wait(); fixtures::runProgram(x); }\n',
    # Each wrapped where it waits: a wait made before it in its function, in a block around it too.
    'platform/alsa_pcm.cpp': """int open(snd_pcm_t** p) {
    const LibraryWait wait("the ALSA device 'x' to open");
    if (true) {
        return snd_pcm_open(p, "x", SND_PCM_STREAM_PLAYBACK, 0);
    }
}
std::vector<int> list() {
    void** hints = nullptr;
    {
        const platform::LibraryWait wait("the ALSA library to list its playback devices");
        snd_device_name_hint(-1, "pcm", &hints);
    }
    return {};
}
""",
    'tools/quiet_names.cpp': '// getaddrinfo(h, s, &a, &r) in a comment\nconst char* k = "curl_easy_perform failed";\n'
                             'bool jackConnectedTo(const char* p);\nvoid f(JackClient& c) { c.connect("a", "b"); }\n',
    'tests/player/loading/quiet_test.cpp': 'TEST(Quiet, Loads) { loading::loadRankSamples(request); }\n',
    'tools/rank_loading.h': 'RankSamples loadRankSamples(const RankLoadRequest& request);\n'
                            'SampleData loadSampleLayer(const SampleLayerContext& context, const Path& path);\n',
    # A header's name is no call, nor a member or a variable named space; the drive's layer asks
    # inside its wait.
    'tools/quiet_drive.cpp': '#include <sys/statvfs.h>\n#include <sys/statfs.h>\nint f(Room& r) { return r.space(1); }\n'
                             'int space = 0;\n',
    'platform/drive_space.cpp': '''#include <sys/statvfs.h>
DriveSpace driveSpaceAt(const std::filesystem::path& path) {
    const LibraryWait wait(driveWait(path.string()));
    struct statvfs figures {};
    ::statvfs(path.c_str(), &figures);
    return {};
}
''',
}
# Each call as a change might spell it: (file, text, the fault's line, what the fault says).
PLANTED = [
    ('tools/cmd_new.cpp', 'int f() { return std::system ("true"); }\n', 1, 'calls system()'),
    ('tools/cmd_new.cpp', 'FILE* f() {\n    return ::popen("ls", "r");\n}\n', 2, 'calls popen()'),
    ('tests/tools/new_test.cpp', 'int f() { return system("true"); }\n', 1, 'calls system()'),
    ('tools/cmd_new.cpp', 'int f(int pid) { int s; ::waitpid (pid, &s, 0); return s; }\n', 1,
     'calls waitpid without WNOHANG'),
    ('tools/cmd_new.cpp', 'int f(int pid) { int s;\n    waitpid(pid,&s,0); /* not WNOHANG */ return s; }\n', 2,
     'calls waitpid without WNOHANG'),
    ('tools/cmd_new.cpp', 'int f() { siginfo_t i; return waitid(P_ALL, 0, &i, WEXITED); }\n', 1,
     'calls waitid without WNOHANG'),
    ('tools/cmd_new.cpp', 'int f() { int s; wait(&s); return s; }\n', 1, 'calls wait without WNOHANG'),
    ('tools/cmd_new.cpp', 'int f() { int s; return wait4(-1, &s, WNOHANG, nullptr) + wait(&s); }\n', 1,
     'calls wait without WNOHANG'),
    ('tests/tools/new_test.cpp', 'TEST(New, Reaps) {\n    int s;\n    ::waitpid(pid, &s, WNOHANG);\n}\n', 3,
     'calls waitpid: tests reap the processes they start through fixtures::ChildProcess'),
    ('tests/tools/new_test.cpp', 'TEST(New, Connects) { runProgram("/usr/bin/jack_connect", {"a", "b"}); }\n', 1,
     "names JACK's client tool jack_connect as a program"),
    ('tools/cmd_new.cpp', 'const char* kTool = "jack_lsp";\n', 1, "names JACK's client tool jack_lsp as a program"),
    ('tools/cmd_new.cpp', 'void f(jack_client_t* c) { jack_client_close (c); }\n', 1, 'uses jack_client_close'),
    ('tests/tools/new_test.cpp', 'auto* open = &jack_client_open;\n', 1, 'uses jack_client_open'),
    ('tools/cmd_new.cpp', 'std::size_t f(const char* s) { return std::strspn(s, " "); }\n', 1, 'uses strspn'),
    ('tests/launcher/new_test.cpp', 'unsigned n() { return std::thread::hardware_concurrency(); }\n', 1,
     'counts processors with hardware_concurrency'),
    ('bench/new_bench.cpp', 'long n() {\n    return sysconf(_SC_NPROCESSORS_ONLN);\n}\n', 2,
     'counts processors with _SC_NPROCESSORS_ONLN'),
    ('tools/cmd_new.cpp', 'int f(addrinfo** r) {\n    return getaddrinfo("h", "443", nullptr, r);\n}\n', 2,
     'uses getaddrinfo, which can wait without end, outside the layer that wraps it'),
    ('player/audio/new_output.cpp', 'auto* opener = &snd_pcm_open;\n', 1,
     'uses snd_pcm_open, which can wait without end, outside the layer that wraps it'),
    ('gui/new_start.cpp', 'bool s(int& c, char** v) { return wxEntryStart (c, v); }\n', 1,
     'uses wxEntryStart, which can wait without end'),
    ('platform/jack_client.cpp', 'jack_client_t* o(const char* n, jack_status_t* s) {\n'
     '    // const LibraryWait wait(serverWait()); in a comment does not count\n'
     '    return jack_client_open (n, JackNoStartServer, s);\n}\n', 3,
     'calls jack_client_open without a platform::LibraryWait made before it in its function'),
    ('platform/jack_client.cpp', 'void w() { const LibraryWait wait(serverWait()); }\n'
     'int a(jack_client_t* c) { return jack_activate(c); }\n', 2,
     'calls jack_activate without a platform::LibraryWait'),
    ('launcher/app/submission.cpp', 'int p(CURL* h) {\n    { const platform::LibraryWait wait("x"); }\n'
     '    return curl_easy_perform(h);\n}\n', 3,
     'calls curl_easy_perform without a platform::LibraryWait'),
    ('launcher/app/new_probe.cpp', 'std::uint64_t f(const char* p) {\n    struct statvfs s {};\n'
     '    return ::statvfs (p, &s) == 0 ? s.f_bavail : 0;\n}\n', 2,
     'uses statvfs, which can wait without end, outside the layer that wraps it'),
    ('launcher/app/new_probe.cpp', 'bool f(const char* p) { struct statfs s; return statfs(p, &s) == 0; }\n', 1,
     'uses statfs, which can wait without end'),
    ('tools/cmd_new.cpp', 'auto f(const fs::path& p) {\n    return fs::space(p).available;\n}\n', 2,
     'uses fs::space, which can wait without end'),
    ('tools/cmd_new.cpp', 'auto f(const std::filesystem::path& p, std::error_code& e) {\n'
     '    return std::filesystem::space (p, e).available;\n}\n', 2, 'uses std::filesystem::space, which can wait'),
    ('platform/drive_space.cpp', 'long kind(int fd) {\n    return fstatfs (fd, nullptr);\n}\n', 2,
     'calls fstatfs without a platform::LibraryWait made before it in its function'),
    ('platform/alsa_sequencer.cpp', 'namespace { const LibraryWait early("x"); }\n'
     'int p(snd_seq_t** s) { return snd_seq_open(s, "default", 0, 0); }\n', 2,
     'calls snd_seq_open without a platform::LibraryWait'),
    ('tools/cmd_new.cpp', 'void f(const RankLoadRequest& r) {\n    auto loaded = loading::loadRankSamples (r);\n}\n', 2,
     'calls loadRankSamples: a program loads an organ\'s ranks through its load rules'),
    ('tools/cmd_new.cpp', 'long n() { return ::sysconf (84); }\n', 1, 'asks sysconf by the number 84'),
    ('tests/tools/new_test.cpp', 'long n() {\n    return sysconf(\n        0x54);\n}\n', 2,
     'asks sysconf by the number 0x54'),
    ('tools/sim/new_sim.cpp', 'SampleData f(const SampleLayerContext& c) {\n    return loading::loadSampleLayer(c, p, '
     '"Main", true, false);\n}\n', 2, 'calls loadSampleLayer: a program loads an organ\'s ranks through its load rules'),
    ('player/loading/organ_load_rules.cpp', 'void f() { auto d = readLayerHeader (ctx, path, "R0"); }\n', 1,
     'calls readLayerHeader: a program loads an organ\'s ranks through its load rules'),

]


def main():
    failures = []
    expect_run(failures, 'the repository', run_script('check-calls.py', REPOSITORY), 0)
    with tempfile.TemporaryDirectory() as root:
        write(root, 'CMakeLists.txt', 'set(SONNARIUS_FOLDERS\n  platform\n  gui\n  player/audio\n  launcher/app\n  tools\n'
              '  player/loading\n)\n')
        for path, text in QUIET.items():
            write(root, path, text)
        expect_run(failures, 'what is none', run_script('check-calls.py', root), 0)
        for path, text, line, said in PLANTED:
            write(root, path, text)
            expect_run(failures, 'planted %r in %s' % (text, path), run_script('check-calls.py', root), 1,
                       ['%s:%d %s' % (path, line, said)])
            os.remove(os.path.join(root, path))
    return report(failures)


if __name__ == '__main__':
    sys.exit(main())
