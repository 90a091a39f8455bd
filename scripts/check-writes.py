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
  stream   std::ofstream, std::fstream, std::filebuf, an ios::out, ios::app or ios::trunc mode
  open     open or openat (the system's) with O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND or
           O_TMPFILE, given as they stand, through a name that keeps them (=, |=, braces) or as a
           number with any of their bits; creat; a system call (syscall) of SYS_open, SYS_openat,
           SYS_openat2 or SYS_creat
  rename   rename, renameat, renameat2 (bare, after "::" or "std::"), std::filesystem::rename,
           SYS_rename*
  copy     std::filesystem::copy_file, std::filesystem::copy (under any alias of std::filesystem)
  link     link, linkat, symlink, symlinkat, create_symlink, create_hard_link, SYS_link*, SYS_symlink*
  temp     mkstemp, mkostemp, mkstemps, mkostemps
  truncate truncate of a path, std::filesystem::resize_file, SYS_truncate
  wx       the toolkit's writers: SaveFile, wxFile, wxFFile, wxFileOutputStream, wxFFileOutputStream,
           wxTextFile, wxTempFile, wxFileConfig, wxCopyFile, wxRenameFile
Each such place must be named in ROOT/scripts/check-writes-exceptions.txt, a line per file, kind
and the functions that hold the places: "<file>:<function>[,<function>...] <kind> <reason>" (a
reason is required; # starts a comment); a place passes when a function the line names holds it,
so a second write of the kind in another function of the file fails. An exception that names no
place any more, or a function its file does not define, fails too, so the list stays the list of
every write outside the layer. This check reads the spelling: scripts/check-symbols.py checks the
same writes in what the compiler made (a macro that pastes a name together, flags computed at run
time), each by its source line.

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
    'platform/output_file.cpp', 'platform/output_target.cpp', 'platform/run_files.cpp', 'platform/stream_or_file.cpp',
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
                          r'(?<![\w])(?:std::)?(?:basic_)?filebuf\b|\bios(?:_base)?::(?:out|app|trunc)\b')),
    ('rename', system_call(r'rename|renameat|renameat2')),
    ('link', system_call(r'link|linkat|symlink|symlinkat')),
    ('link', re.compile(r'\bcreate_(?:directory_)?symlink\s*\(|\bcreate_hard_link\s*\(')),
    ('temp', re.compile(r'\bmk(?:o)?stemps?\s*\(')),
    ('truncate', system_call(r'truncate|truncate64')),
    ('wx', re.compile(r'\bSaveFile\s*\(|\bwxFile\b|\bwxFFile\b|\bwxF?FileOutputStream\b|\bwxTextFile\b|'
                      r'\bwxTempFile\w*\b|\bwxFileConfig\b|\bwx(?:CopyFile|RenameFile)\s*\(')),
]


# std::filesystem's writers, under the name a source gives the namespace: the file's own aliases
# ("namespace stdfs = std::filesystem;"), or bare after "using namespace std::filesystem".
FILESYSTEM_WRITERS = {'rename': 'rename', 'copy': 'copy_file|copy', 'truncate': 'resize_file'}
FILESYSTEM_ALIAS = re.compile(r'\bnamespace\s+(\w+)\s*=\s*(?:::)?std::filesystem\s*;')
SYSCALL = system_call(r'syscall')
SYSCALL_KINDS = {'open': 'open|openat|openat2|creat', 'rename': 'rename|renameat|renameat2',
                 'link': 'link|linkat|symlink|symlinkat', 'truncate': 'truncate|truncate64'}
# The O_ flags that write, as Linux's numbers: a flags argument given as a number with any of them.
WRITE_FLAG_BITS = 0o1 | 0o2 | 0o100 | 0o1000 | 0o2000 | 0o20200000
NUMBER = re.compile(r'(?<![\w.])(0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*)[uUlL]*\b')


def filesystem_writers(code):
    """(kind, pattern) of std::filesystem's writers under every name the source gives the namespace."""
    names = ['filesystem', 'fs'] + FILESYSTEM_ALIAS.findall(code)
    qualified = r'(?:%s)' % '|'.join(re.escape(n) for n in names)
    bare = re.search(r'\busing\s+namespace\s+(?:::)?std::filesystem\s*;', code) is not None
    found = []
    for kind, functions in FILESYSTEM_WRITERS.items():
        found.append((kind, re.compile(r'\b%s::(?:%s)\s*\(' % (qualified, functions))))
        if bare or kind != 'rename':
            # copy_file and resize_file are no names of the C library: bare, they are std::filesystem's.
            bare_names = functions if bare else functions.replace('|copy', '')
            found.append((kind, re.compile(r'(?<![\w.>:])(?:%s)\s*\(' % bare_names)))
    return found


def numeric_write_flags(text):
    return any(int(n, 16 if n[1:2] in 'xX' else 8 if n.startswith('0') and len(n) > 1 else 10) & WRITE_FLAG_BITS
               for n in NUMBER.findall(text))


def writes_of(text):
    """(line, kind) of every write of a source's text."""
    code, with_strings = code_texts(text)
    found = []
    flags = with_named_flags(code, WRITE_FLAGS)
    for match in OPEN.finditer(code):
        given = top_level_arguments(arguments(code, match.start()))
        at = 2 if 'openat' in match.group(0) else 1
        flags_given = given[at] if len(given) > at else ''
        if flags.search(arguments(code, match.start())) or numeric_write_flags(flags_given):
            found.append((line_of(code, match.start()), 'open'))
    for match in SYSCALL.finditer(code):
        number = top_level_arguments(arguments(code, match.start()))[0].strip()
        for kind, names in SYSCALL_KINDS.items():
            if re.fullmatch(r'(?:SYS|__NR)_(?:%s)' % names, number):
                found.append((line_of(code, match.start()), kind))
    for kind, pattern in filesystem_writers(code):
        for match in pattern.finditer(code):
            found.append((line_of(code, match.start()), kind))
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
