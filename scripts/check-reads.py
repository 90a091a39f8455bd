#!/usr/bin/env python3
"""Fails when a program's source opens a file for reading outside the platform's readers, in a
place that its list of exceptions does not name with a reason.

    scripts/check-reads.py [--list] [ROOT]

The platform's readers (LAYER below: platform/regular_file.h, platform/random_access_file.h,
platform/owner_only_file.h) take regular files only (links followed; a FIFO, a device or a folder
is refused as what it is), open without ever waiting (a FIFO without a writer is refused, not
waited for) and read at most a limit the caller gives, or in bounded pieces; a refusal names what
the file is (platform::readRefusalText). Every other source of the folders of ROOT's CMakeLists.txt
(SONNARIUS_FOLDERS; tests, benchmarks and fuzz harnesses are no programs a user runs) is read with
its comments and string literals blanked, and these count as a read:
  stream   std::ifstream, std::fstream, std::filebuf (and their basic_ forms)
  fopen    fopen or freopen with a mode that writes nothing ("r", "rb", "re", "r+"), or a mode not
           given as it stands
  open     open or openat (the system's) without a writing flag (those are check-writes.py's), unless
           it opens a folder (O_DIRECTORY) or only a place (O_PATH)
  mmap     mmap of a file (without MAP_ANONYMOUS)
  wx       the toolkit's readers: wxFile, wxFFile, wxFileInputStream, wxFFileInputStream, wxTextFile,
           wxFileConfig, LoadFile
Each such place must be named in ROOT/scripts/check-reads-exceptions.txt, a line per file and kind:
"<file> <kind> <reason>" (a reason is required; # starts a comment). An exception that names no
place any more fails too, so the list stays the list of every read outside the readers.

--list prints every place found, with its exception's reason. Exit 0 when every place is named,
1 (each unnamed place and stale exception on standard error) when not, 2 for a malformed command
line or exception list."""
import os
import re
import sys

sys.dont_write_bytecode = True  # no cache beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from source_folders import (arguments, check_places, code_texts, is_call, line_of, system_call,  # noqa: E402
                            top_level_arguments, with_named_flags)

LAYER = {'platform/regular_file.cpp', 'platform/random_access_file.cpp', 'platform/owner_only_file.cpp'}
EXCEPTIONS = 'scripts/check-reads-exceptions.txt'
KINDS = ('stream', 'fopen', 'open', 'mmap', 'wx')

OPEN = system_call(r'open|openat|open64|openat64')
MMAP = system_call(r'mmap|mmap64')
FOPEN = re.compile(r'(?:(?<![\w.>:])|(?<![\w:])::|\bstd::)(?:fopen|freopen|fopen64)\s*\(')
# A writing open is check-writes.py's; a folder's or a place's open reads no file.
NOT_A_READ = re.compile(r'\bO_(?:WRONLY|RDWR|CREAT|TRUNC|APPEND|TMPFILE|DIRECTORY|PATH)\b')
ANONYMOUS = re.compile(r'\bMAP_ANON(?:YMOUS)?\b')
SIMPLE = [
    ('stream', re.compile(r'(?<![\w])(?:std::)?(?:basic_)?(?:ifstream|fstream|filebuf)\b')),
    ('wx', re.compile(r'\bwxF?File\b|\bwxF?FileInputStream\b|\bwxTextFile\b|\bwxFileConfig\b|\bLoadFile\s*\(')),
]


def reads_of(text):
    """(line, kind) of every read of a source's text."""
    code, with_strings = code_texts(text)
    found = []
    not_a_read = with_named_flags(code, NOT_A_READ)
    for match in OPEN.finditer(code):
        if is_call(code, match.start()) and not not_a_read.search(arguments(code, match.start())):
            found.append((line_of(code, match.start()), 'open'))
    for match in MMAP.finditer(code):
        if is_call(code, match.start()) and not ANONYMOUS.search(arguments(code, match.start())):
            found.append((line_of(code, match.start()), 'mmap'))
    for match in FOPEN.finditer(code):
        mode = top_level_arguments(arguments(with_strings, match.start()))[-1].strip()
        if not re.fullmatch(r'"[^"]*[wa][^"]*"', mode):  # a mode that writes only is check-writes.py's
            found.append((line_of(code, match.start()), 'fopen'))
    for kind, pattern in SIMPLE:
        for match in pattern.finditer(code):
            found.append((line_of(code, match.start()), kind))
    return sorted(set(found))


def main():
    return check_places(__doc__, 'check-reads', LAYER, EXCEPTIONS, KINDS, reads_of,
                        'outside the platform\'s readers: read through platform/regular_file.h (readRegularFile, '
                        'streamRegularFile) or platform/random_access_file.h', 'read')


if __name__ == '__main__':
    sys.exit(main())
