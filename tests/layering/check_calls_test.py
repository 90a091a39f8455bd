#!/usr/bin/env python3
"""The check of calls only one place may make (a shell, a wait without end, a JACK client's open or
end, JACK's tools, strspn) passes on the repository, names each call planted elsewhere by file and
line however it is spelt, and passes what is none: members, declarations, comments and messages."""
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
    ('tools/cmd_new.cpp', 'long n() { return ::sysconf (84); }\n', 1, 'asks sysconf by the number 84'),
    ('tests/tools/new_test.cpp', 'long n() {\n    return sysconf(\n        0x54);\n}\n', 2,
     'asks sysconf by the number 0x54'),
]


def main():
    failures = []
    expect_run(failures, 'the repository', run_script('check-calls.py', REPOSITORY), 0)
    with tempfile.TemporaryDirectory() as root:
        write(root, 'CMakeLists.txt', 'set(SONNARIUS_FOLDERS\n  platform\n  tools\n)\n')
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
