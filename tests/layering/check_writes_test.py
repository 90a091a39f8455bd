#!/usr/bin/env python3
"""The check of writes outside the output layer passes on the repository, names each write planted
outside the layer by file, line and kind, passes one its list of exceptions names with a reason,
and fails on an exception that names no write any more."""
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache beside the sources
from planted_tree import REPOSITORY, report, run_script, write  # noqa: E402

CMAKE = 'set(SONNARIUS_FOLDERS\n  platform\n  tools\n)\n'
# Reads, a member's open, another class's open, and words in messages and comments: none is a write.
QUIET = '''#include <fstream>
#include <fcntl.h>
void quiet(File& file, Client& client) {
    std::ifstream in("organ.json");
    file.open(path, O_WRONLY);
    client->open("x");
    JackClient::open("sonnarius");
    std::FILE* f = std::fopen("/proc/stat", "re");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    throw std::runtime_error("cannot rename(a, b) nor std::ofstream out(x)");
    // std::rename(a, b); ::open(p, O_WRONLY | O_CREAT);
    /* copy_file(a, b) */
}
bool truncate(std::uint64_t size);
'''
# Each way of writing a file, as a new command would: the kind the check names it by.
WRITES = [
    ('std::ofstream out(path, std::ios::binary);\n', 'stream'),
    ('std::fstream io(path, std::ios::in | std::ios::out);\n', 'stream'),
    ('std::FILE* f = std::fopen(path, "wb");\n', 'fopen'),
    ('FILE* f = fopen(path.c_str(), "a");\n', 'fopen'),
    ('const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);\n', 'open'),
    ('constexpr int kFlags = O_RDWR | O_CREAT;\nconst int fd = open(name, kFlags, 0600);\n', 'open'),
    ('const int fd = ::openat(dir, name, O_APPEND | O_WRONLY);\n', 'open'),
    ('const int fd = creat(name, 0600);\n', 'open'),
    ('::rename(from.c_str(), to.c_str());\n', 'rename'),
    ('std::filesystem::rename(from, to);\n', 'rename'),
    ('::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);\n', 'rename'),
    ('fs::copy_file(from, to, fs::copy_options::overwrite_existing);\n', 'copy'),
    ('::link(from, to);\n', 'link'),
    ('char name[] = "x.XXXXXX";\nconst int fd = mkstemp(name);\n', 'temp'),
    ('::truncate(path.c_str(), 0);\n', 'truncate'),
    ('image.SaveFile(name, wxBITMAP_TYPE_PNG);\n', 'wx'),
]


def run(root, *args):
    return run_script('check-writes.py', *args, root)


def main():
    failures = []
    code, err = run(REPOSITORY)
    if code != 0:
        failures.append('the repository writes outside the output layer where no exception names it:\n' + err)
    with tempfile.TemporaryDirectory() as root:
        write(root, 'CMakeLists.txt', CMAKE)
        write(root, 'tools/quiet.cpp', QUIET)
        # The layer's own writers are the layer.
        write(root, 'platform/atomic_file.cpp', 'void w() { ::rename(a, b); }\n')
        code, err = run(root)
        if code != 0:
            failures.append('reads, members and words were taken for writes:\n' + err)
        for text, kind in WRITES:
            write(root, 'tools/cmd_new.cpp', '#include <cstdio>\n\nvoid runNew() {\n' + text + '}\n')
            line = 3 + text.count('\n')
            code, err = run(root)
            expected = 'tools/cmd_new.cpp:%d: %s outside the output layer' % (line, kind)
            if code != 1 or expected not in err:
                failures.append('planted %r: exit %d, want %r, stderr:\n%s' % (text, code, expected, err))
            # Named with its reason, it passes.
            write(root, 'scripts/check-writes-exceptions.txt', 'tools/cmd_new.cpp %s a planted reason\n' % kind)
            code, err = run(root)
            if code != 0:
                failures.append('planted %r named as an exception: exit %d, stderr:\n%s' % (text, code, err))
            os.remove(os.path.join(root, 'scripts/check-writes-exceptions.txt'))
        os.remove(os.path.join(root, 'tools/cmd_new.cpp'))
        # An exception that names no write any more, and one without a reason.
        write(root, 'scripts/check-writes-exceptions.txt', '# kept\ntools/quiet.cpp open the write it had\n')
        code, err = run(root)
        expected = 'scripts/check-writes-exceptions.txt:2: tools/quiet.cpp open names no write any more'
        if code != 1 or expected not in err:
            failures.append('a stale exception: exit %d, stderr:\n%s' % (code, err))
        write(root, 'scripts/check-writes-exceptions.txt', 'tools/quiet.cpp open\n')
        code, err = run(root)
        if code != 2:
            failures.append('an exception without its reason: exit %d, stderr:\n%s' % (code, err))
    return report(failures)


if __name__ == '__main__':
    sys.exit(main())
