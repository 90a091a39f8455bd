#!/usr/bin/env python3
"""The check of writes outside the output layer passes on the repository, names each write planted
outside the layer by file, line and kind, passes one its list of exceptions names with a reason,
and fails on an exception that names no write any more."""
import sys

sys.dont_write_bytecode = True  # no cache beside the sources
from planted_tree import place_check_failures, report  # noqa: E402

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
    std::copy(names.begin(), names.end(), out);
    int readOnly{O_RDONLY};
    const int in = ::open(path, 0);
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
    # Spellings an earlier check let pass.
    ('std::rename(from, to);\n', 'rename'),
    ('::std::rename(from, to);\n', 'rename'),
    ('namespace stdfs = std::filesystem;\nstdfs::copy_file(from, to);\n', 'copy'),
    ('std::filesystem::resize_file(path, 0);\n', 'truncate'),
    ('constexpr int kFlags{O_WRONLY | O_CREAT};\nconst int fd = open(name, kFlags, 0600);\n', 'open'),
    ('int flags = O_RDONLY;\nflags |= O_CREAT;\nconst int fd = ::open(name, flags, 0600);\n', 'open'),
    ('const int fd = open(name, 01101, 0600);\n', 'open'),
    ('syscall(SYS_openat, AT_FDCWD, name, O_RDONLY);\n', 'open'),
    ('std::filebuf buffer; buffer.open(name, static_cast<std::ios_base::openmode>(48));\n', 'stream'),
    ('wxTextFile text(name); text.Write();\n', 'wx'),
]


def main():
    # The layer's own writers are the layer.
    layer = ('platform/atomic_file.cpp', 'void w() { ::rename(a, b); }\n')
    failures = place_check_failures('check-writes.py', 'scripts/check-writes-exceptions.txt', QUIET, layer, WRITES,
                                    'outside the output layer', 'write')
    return report(failures)


if __name__ == '__main__':
    sys.exit(main())
