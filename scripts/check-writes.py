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
import argparse
import os
import re
import sys

sys.dont_write_bytecode = True  # no cache beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from source_folders import folders_in_order  # noqa: E402

LAYER = {
    'platform/append_file.cpp', 'platform/atomic_file.cpp', 'platform/folder_replacement.cpp', 'platform/output_log.cpp',
    'platform/output_file.cpp', 'platform/run_files.cpp', 'platform/stream_or_file.cpp',
    'platform/streamed_atomic_file.cpp',
}
EXCEPTIONS = 'scripts/check-writes-exceptions.txt'
EXTENSIONS = ('.cpp', '.cc', '.cxx', '.c', '.h', '.hh', '.hpp', '.hxx', '.inc', '.ipp', '.tpp')
KINDS = ('stream', 'fopen', 'open', 'rename', 'copy', 'link', 'temp', 'truncate', 'wx')

# A call of the system's function: bare, or after "::" at global scope; never a member (x.open,
# p->open) or another class's or namespace's function (JackClient::open).
def system_call(names):
    return re.compile(r'(?:(?<![\w.>:])|(?<![\w:])::)(?:' + names + r')\s*\(')


OPEN = system_call(r'open|openat|open64|openat64')
CREAT = system_call(r'creat|creat64')
FOPEN = re.compile(r'(?:(?<![\w.>:])|(?<![\w:])::|\bstd::)(?:fopen|freopen|fopen64)\s*\(')
WRITE_FLAGS = re.compile(r'\bO_(?:WRONLY|RDWR|CREAT|TRUNC|APPEND|TMPFILE)\b')
# The C library's functions that take two names or more: a call has a comma at its top level and
# no argument that reads as a parameter's declaration ("std::uint64_t size").
TWO_NAMES = {'rename', 'link', 'truncate'}
DECLARED = re.compile(r'^\s*(?:const\s+)?[A-Za-z_][\w:<>]*[\s*&]+[A-Za-z_]\w*\s*(?:=.*)?$', re.S)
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


def blank(text, strings):
    """The text with comments (and, when `strings`, the contents of string and character literals)
    replaced by spaces, line breaks kept, so offsets and line numbers stay."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            end = text.find('\n', i)
            end = n if end < 0 else end
            out.append(' ' * (end - i))
            i = end
        elif text.startswith('/*', i):
            end = text.find('*/', i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:end]))
            i = end
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            open_paren = text.find('(', i + 2)
            delimiter = text[i + 2:open_paren]
            end = text.find(')' + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            body = text[i:end]
            out.append(re.sub(r'[^\n]', ' ', body) if strings else body)
            i = end
        elif c in '"\'':
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            end = min(j + 1, n)
            out.append(c + ' ' * (end - i - 2) + c if strings and end - i >= 2 else text[i:end])
            i = end
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def arguments(text, start):
    """The text between the parenthesis at `start` (just before it: the call's name) and its match."""
    open_paren = text.find('(', start)
    depth = 0
    for j in range(open_paren, len(text)):
        if text[j] == '(':
            depth += 1
        elif text[j] == ')':
            depth -= 1
            if depth == 0:
                return text[open_paren + 1:j]
    return text[open_paren + 1:]


def top_level_arguments(text):
    parts, depth, current = [], 0, ''
    for c in text:
        if c in '([{<':
            depth += 1
        elif c in ')]}>':
            depth -= 1
        if c == ',' and depth == 0:
            parts.append(current)
            current = ''
        else:
            current += c
    parts.append(current)
    return parts


def is_call(code, start):
    parts = top_level_arguments(arguments(code, start))
    return len(parts) >= 2 and not any(DECLARED.match(part) for part in parts)


def writes_of(text):
    """(line, kind) of every write of a source's text."""
    # An include names a header, never a call: <fstream> is no stream written.
    text = re.sub(r'^[ \t]*#[ \t]*include[^\n]*', lambda m: ' ' * len(m.group(0)), text, flags=re.M)
    code = blank(text, strings=True)        # no call or flag in a message or a comment counts
    with_strings = blank(text, strings=False)  # the modes of fopen
    found = []

    def line_of(offset):
        return code.count('\n', 0, offset) + 1

    # Flags kept in a name of their own ("constexpr int kFlags = O_WRONLY | ...") write as well.
    named_flags = [name for name, value in re.findall(r'\b([A-Za-z_]\w*)\s*=\s*([^;]*);', code)
                   if WRITE_FLAGS.search(value)]
    flags = re.compile(WRITE_FLAGS.pattern + ''.join(r'|\b%s\b' % re.escape(name) for name in named_flags))
    for match in OPEN.finditer(code):
        if flags.search(arguments(code, match.start())):
            found.append((line_of(match.start()), 'open'))
    for match in CREAT.finditer(code):
        found.append((line_of(match.start()), 'open'))
    for match in FOPEN.finditer(code):
        mode = top_level_arguments(arguments(with_strings, match.start()))[-1].strip()
        if not re.fullmatch(r'"[^"wa+]*"', mode):  # a mode that reads only, given as it stands
            found.append((line_of(match.start()), 'fopen'))
    for kind, pattern in SIMPLE:
        for match in pattern.finditer(code):
            name = re.match(r'(?:::)?(\w+)', match.group(0)).group(1) if match.group(0)[-1] == '(' else ''
            system = re.sub(r'(at2?|64)$', '', name.split('::')[-1]).replace('sym', '')
            if system in TWO_NAMES and '::' not in match.group(0).rstrip('(').lstrip(':') and not is_call(code, match.start()):
                continue
            found.append((line_of(match.start()), kind))
    return sorted(set(found))


def read_exceptions(root):
    path = os.path.join(root, EXCEPTIONS)
    exceptions = {}
    if not os.path.exists(path):
        return exceptions
    for number, line in enumerate(open(path, encoding='utf-8'), 1):
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        parts = line.split(None, 2)
        if len(parts) < 3 or parts[1] not in KINDS:
            print('%s:%d: want "<file> <kind> <reason>" with a kind of %s' % (EXCEPTIONS, number, ', '.join(KINDS)),
                  file=sys.stderr)
            sys.exit(2)
        exceptions[(parts[0], parts[1])] = (parts[2], number)
    return exceptions


def sources(root):
    for folder in folders_in_order(root, 'check-writes'):
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            continue
        for directory, subfolders, files in os.walk(base):
            subfolders.sort()
            for name in sorted(files):
                if name.endswith(EXTENSIONS):
                    path = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, '/')
                    yield path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--list', action='store_true', help='print every place found with its reason')
    parser.add_argument('root', nargs='?', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    exceptions = read_exceptions(root)
    used = set()
    faults = []
    seen = set()
    for path in sources(root):
        if path in LAYER or path in seen:
            continue
        seen.add(path)
        text = open(os.path.join(root, path), encoding='utf-8', errors='replace').read()
        for line, kind in writes_of(text):
            named = exceptions.get((path, kind))
            if named:
                used.add((path, kind))
                if args.list:
                    print('%s:%d: %s: %s' % (path, line, kind, named[0]))
                continue
            faults.append('%s:%d: %s outside the output layer: write through platform/ (platform/run_files.h says how), '
                          'or name the place in %s with its reason' % (path, line, kind, EXCEPTIONS))
    for key, (reason, number) in sorted(exceptions.items(), key=lambda item: item[1][1]):
        if key not in used:
            faults.append('%s:%d: %s %s names no write any more: remove the line' % (EXCEPTIONS, number, key[0], key[1]))
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
