#!/usr/bin/env python3
"""The check of reads outside the platform's readers passes on the repository, names each read
planted outside them by file, line and kind, passes one its list of exceptions names with a reason,
and fails on an exception that names no read any more."""
import sys

sys.dont_write_bytecode = True  # no cache beside the sources
from planted_tree import place_check_failures, report  # noqa: E402

# Writes, folders, anonymous memory, members, other classes' opens, declarations, and words in
# messages and comments: none is a read.
QUIET = '''#include <fstream>
#include <fcntl.h>
bool open(const std::filesystem::path& path, Mode mode);
void quiet(File& file, Client& client) {
    file.open(path, O_RDONLY);
    client->open("x");
    JackClient::open("sonnarius");
    std::FILE* f = std::fopen(path, "wb");
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    constexpr int kPlace = O_PATH | O_CLOEXEC;
    const int place = open(name, kPlace);
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    throw std::runtime_error("cannot open(path, O_RDONLY) nor std::ifstream in(x)");
    // std::ifstream in(path); ::open(p, O_RDONLY);
    /* fopen(a, "r") */
}
'''
# Each way of reading a file, as a new command would: the kind the check names it by.
READS = [
    ('std::ifstream in(path, std::ios::binary);\n', 'stream'),
    ('std::ifstream in;\n', 'stream'),
    ('std::basic_ifstream<char> in(path);\n', 'stream'),
    ('std::filebuf buffer;\n', 'stream'),
    ('std::fstream io(path, std::ios::in);\n', 'stream'),
    ('std::FILE* f = std::fopen(path, "rb");\n', 'fopen'),
    ('FILE* f = fopen(path.c_str(), "re");\n', 'fopen'),
    ('FILE* f = ::fopen(path.c_str(), mode);\n', 'fopen'),
    ('const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);\n', 'open'),
    ('const int fd = open(path.c_str(), 0);\n', 'open'),
    ('constexpr int kFlags = O_RDONLY | O_NONBLOCK;\nconst int fd = open(name, kFlags);\n', 'open'),
    ('const int fd = ::openat(dir, name, O_RDONLY);\n', 'open'),
    ('void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);\n', 'mmap'),
    ('wxFileInputStream in(name);\n', 'wx'),
    ('wxTextFile text(name);\n', 'wx'),
    ('image.LoadFile(name, wxBITMAP_TYPE_PNG);\n', 'wx'),
]


def main():
    # The readers themselves are the layer.
    layer = ('platform/regular_file.cpp', 'void r() { ::open(path, O_RDONLY | O_NONBLOCK); }\n')
    failures = place_check_failures('check-reads.py', 'scripts/check-reads-exceptions.txt', QUIET, layer, READS,
                                    "outside the platform's readers", 'read')
    return report(failures)


if __name__ == '__main__':
    sys.exit(main())
