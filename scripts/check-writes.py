#!/usr/bin/env python3
"""Fails when a program's source opens a file for writing or replaces one outside the output layer,
in a place that its list of exceptions does not name with a reason.

    scripts/check-writes.py [--list] [ROOT]

The output layer is platform/'s writers (LAYER below: see platform/run_files.h): they refuse an
output that is one of the run's inputs, write a file under a temporary name beside it and rename
it when whole, swap a folder in whole, and remove what killed runs left. Every other source of the
folders of ROOT's CMakeLists.txt (SONNARIUS_FOLDERS; tests, benchmarks and fuzz harnesses are no
programs a user runs) is read with its comments and string literals blanked, and these count as a
write:
  stream   std::ofstream, std::fstream, an ios::out, ios::app or ios::trunc mode
  fopen    fopen or freopen with a mode that writes ("w", "a", "r+", ...)
  open     open or openat (the system's) with O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND or
           O_TMPFILE; creat
  rename   rename, renameat, renameat2, std::filesystem::rename
  copy     std::filesystem::copy_file, std::filesystem::copy
  link     link, linkat, symlink, symlinkat, create_symlink, create_hard_link
  temp     mkstemp, mkostemp, mkstemps, mkostemps
  truncate truncate of a path
  wx       the toolkit's writers: SaveFile, wxFile, wxFFile, wxFileOutputStream
Each such place must be named in ROOT/scripts/check-writes-exceptions.txt, a line per file and
kind: "<file> <kind> <reason>" (a reason is required; # starts a comment). An exception that names
no place any more fails too, so the list stays the list of every write outside the layer.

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

LAYER = {
    'platform/append_file.cpp', 'platform/atomic_file.cpp', 'platform/folder_replacement.cpp', 'platform/output_log.cpp',
    'platform/output_file.cpp', 'platform/run_files.cpp', 'platform/stream_or_file.cpp',
    'platform/streamed_atomic_file.cpp',
}
EXCEPTIONS = 'scripts/check-writes-exceptions.txt'
KINDS = ('stream', 'fopen', 'open', 'rename', 'copy', 'link', 'temp', 'truncate', 'wx')

OPEN = system_call(r'open|openat|open64|openat64')
CREAT = system_call(r'creat|creat64')
FOPEN = re.compile(r'(?:(?<![\w.>:])|(?<![\w:])::|\bstd::)(?:fopen|freopen|fopen64)\s*\(')
WRITE_FLAGS = re.compile(r'\bO_(?:WRONLY|RDWR|CREAT|TRUNC|APPEND|TMPFILE)\b')
# The C library's functions that take two names or more: only a call counts (is_call).
TWO_NAMES = {'rename', 'link', 'truncate'}
SIMPLE = [
    ('stream', re.compile(r'\b(?:std::)?(?:basic_)?ofstream\b|(?<![\w])(?:std::)?fstream\b|'
                          r'\bios(?:_base)?::(?:out|app|trunc)\b')),
    ('rename', system_call(r'rename|renameat|renameat2')),
    ('rename', re.compile(r'\b(?:filesystem|fs)::rename\s*\(')),
    ('copy', re.compile(r'\b(?:filesystem|fs)::(?:copy_file|copy)\s*\(|(?<![\w.>:])copy_file\s*\(')),
    ('link', system_call(r'link|linkat|symlink|symlinkat')),
    ('link', re.compile(r'\bcreate_(?:directory_)?symlink\s*\(|\bcreate_hard_link\s*\(')),
    ('temp', re.compile(r'\bmk(?:o)?stemps?\s*\(')),
    ('truncate', system_call(r'truncate|truncate64')),
    ('wx', re.compile(r'\bSaveFile\s*\(|\bwxFile\b|\bwxFFile\b|\bwxFileOutputStream\b')),
]


def writes_of(text):
    """(line, kind) of every write of a source's text."""
    code, with_strings = code_texts(text)
    found = []
    flags = with_named_flags(code, WRITE_FLAGS)
    for match in OPEN.finditer(code):
        if flags.search(arguments(code, match.start())):
            found.append((line_of(code, match.start()), 'open'))
    for match in CREAT.finditer(code):
        found.append((line_of(code, match.start()), 'open'))
    for match in FOPEN.finditer(code):
        mode = top_level_arguments(arguments(with_strings, match.start()))[-1].strip()
        if not re.fullmatch(r'"[^"wa+]*"', mode):  # a mode that reads only, given as it stands
            found.append((line_of(code, match.start()), 'fopen'))
    for kind, pattern in SIMPLE:
        for match in pattern.finditer(code):
            name = re.match(r'(?:::)?(\w+)', match.group(0)).group(1) if match.group(0)[-1] == '(' else ''
            system = re.sub(r'(at2?|64)$', '', name.split('::')[-1]).replace('sym', '')
            if system in TWO_NAMES and '::' not in match.group(0).rstrip('(').lstrip(':') and not is_call(code, match.start()):
                continue
            found.append((line_of(code, match.start()), kind))
    return sorted(set(found))


def main():
    return check_places(__doc__, 'check-writes', LAYER, EXCEPTIONS, KINDS, writes_of,
                        'outside the output layer: write through platform/ (platform/run_files.h says how)', 'write')


if __name__ == '__main__':
    sys.exit(main())
