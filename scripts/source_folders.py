"""What the source checks of scripts/ share: the program folders of a tree in layering order, their
sources, a source's text with comments and strings blanked, a call's arguments, and the lists of
exceptions (a place outside a layer named with its reason) with the check over them."""
import argparse
import os
import re
import sys

EXTENSIONS = ('.cpp', '.cc', '.cxx', '.c', '.h', '.hh', '.hpp', '.hxx', '.inc', '.ipp', '.tpp')


def folders_in_order(root, check):
    """The folders of ROOT's CMakeLists.txt list SONNARIUS_FOLDERS, lowest layer first; `check` (the
    script's name) leads the message when the list is missing."""
    text = open(os.path.join(root, 'CMakeLists.txt'), encoding='utf-8').read()
    match = re.search(r'set\(SONNARIUS_FOLDERS(.*?)\)', text, re.S)
    if not match:
        sys.exit('%s: no SONNARIUS_FOLDERS list in %s/CMakeLists.txt' % (check, root))
    lines = [line.split('#', 1)[0] for line in match.group(1).splitlines()]
    return [word for line in lines for word in line.split()]


# A call of the system's function: bare, or after "::" at global scope; never a member (x.open,
# p->open) or another class's or namespace's function (JackClient::open).
def system_call(names):
    return re.compile(r'(?:(?<![\w.>:])|(?<![\w:])::)(?:' + names + r')\s*\(')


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


# A parameter's declaration ("std::uint64_t size", "const Path& path"): a function declared, not called.
DECLARED = re.compile(r'^\s*(?:const\s+)?[A-Za-z_][\w:<>]*[\s*&]+[A-Za-z_]\w*\s*(?:=.*)?$', re.S)


def is_call(code, start):
    """Whether the name before the parenthesis at `start` is called with two arguments or more, none
    of them a parameter's declaration (the system's open, rename, link take two at least)."""
    parts = top_level_arguments(arguments(code, start))
    return len(parts) >= 2 and not any(DECLARED.match(part) for part in parts)


def code_texts(text):
    """A source's text as a check reads it: (code, with_strings), both with comments and includes
    blanked (an include names a header, never a call: <fstream> is no stream), `code` with the
    contents of string literals blanked too (no call or flag in a message counts), `with_strings`
    keeping them (the modes of fopen)."""
    text = re.sub(r'^[ \t]*#[ \t]*include[^\n]*', lambda m: ' ' * len(m.group(0)), text, flags=re.M)
    return blank(text, strings=True), blank(text, strings=False)


def line_of(code, offset):
    """The line number of `offset` in a source's text."""
    return code.count('\n', 0, offset) + 1


def with_named_flags(code, flags):
    """`flags` (a pattern of O_ flags) together with the names a source keeps such flags in
    ("constexpr int kFlags = O_WRONLY | ..."): a call that passes the name passes the flags."""
    names = [name for name, value in re.findall(r'\b([A-Za-z_]\w*)\s*=\s*([^;]*);', code) if flags.search(value)]
    return re.compile(flags.pattern + ''.join(r'|\b%s\b' % re.escape(name) for name in names))


def program_sources(root, check):
    """The sources of the program folders of ROOT (tests, benchmarks and fuzz harnesses are no
    programs a user runs), as paths from ROOT, each once."""
    seen = set()
    for folder in folders_in_order(root, check):
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            continue
        for directory, subfolders, files in os.walk(base):
            subfolders.sort()
            for name in sorted(files):
                if name.endswith(EXTENSIONS):
                    path = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, '/')
                    if path not in seen:
                        seen.add(path)
                        yield path


def read_exceptions(root, exceptions_file, kinds):
    """{(file, kind): (reason, line)} of ROOT/exceptions_file, lines "<file> <kind> <reason>" (# starts
    a comment); exit 2 for a line without a known kind or a reason."""
    path = os.path.join(root, exceptions_file)
    exceptions = {}
    if not os.path.exists(path):
        return exceptions
    for number, line in enumerate(open(path, encoding='utf-8'), 1):
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        parts = line.split(None, 2)
        if len(parts) < 3 or parts[1] not in kinds:
            print('%s:%d: want "<file> <kind> <reason>" with a kind of %s' % (exceptions_file, number, ', '.join(kinds)),
                  file=sys.stderr)
            sys.exit(2)
        exceptions[(parts[0], parts[1])] = (parts[2], number)
    return exceptions


def check_places(doc, check, layer, exceptions_file, kinds, places_of, outside, what):
    """The command line and the check of a place check: every (line, kind) that places_of(text) finds
    in a program source outside `layer` must be named in exceptions_file, and every exception must
    still name a place. `outside` ends a fault's line ("outside the output layer: ..."), `what` names
    a place for a stale exception ("write"). Returns the exit code."""
    parser = argparse.ArgumentParser(description=doc.split('\n\n')[0])
    parser.add_argument('--list', action='store_true', help='print every place found with its reason')
    parser.add_argument('root', nargs='?', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    exceptions = read_exceptions(root, exceptions_file, kinds)
    used = set()
    faults = []
    for path in program_sources(root, check):
        if path in layer:
            continue
        text = open(os.path.join(root, path), encoding='utf-8', errors='replace').read()
        for line, kind in places_of(text):
            named = exceptions.get((path, kind))
            if named:
                used.add((path, kind))
                if args.list:
                    print('%s:%d: %s: %s' % (path, line, kind, named[0]))
                continue
            faults.append('%s:%d: %s %s, or name the place in %s with its reason' % (path, line, kind, outside, exceptions_file))
    for key, (reason, number) in sorted(exceptions.items(), key=lambda item: item[1][1]):
        if key not in used:
            faults.append('%s:%d: %s %s names no %s any more: remove the line' % (exceptions_file, number, key[0], key[1], what))
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0
