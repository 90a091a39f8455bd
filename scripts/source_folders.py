"""What the source checks of scripts/ share: the program folders of a tree in layering order, their
sources, a source's text with comments and strings blanked, a call's arguments, and the lists of
exceptions (a place outside a layer named with its reason) with the check over them."""
import argparse
import collections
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


# A call of the system's function: bare, after "::" at global scope, or after "std::" or "::std::";
# never a member (x.open, p->open) or another class's or namespace's function (JackClient::open).
def system_call(names):
    return re.compile(r'(?:(?<![\w.>:])|(?<![\w:])::|(?<![\w:])(?:::)?std::)(?:' + names + r')\s*\(')


# Comments, raw strings, and string and character literals (a literal left open ends at its line's end;
# a quote after a digit separates the digits of a number).
TOKENS = re.compile(r'//[^\n]*|/\*.*?(?:\*/|\Z)|(?<![A-Za-z0-9_])R"([^()\\\s"]{0,16})\(.*?\)\1"|'
                    r'"(?:[^"\\\n]|\\.)*(?:"|(?=\n)|\Z)|(?<![0-9])\'(?:[^\'\\\n]|\\.)*(?:\'|(?=\n)|\Z)', re.S)


def blank(text, strings):
    """The text with comments (and, when `strings`, the contents of string and character literals)
    replaced by spaces, line breaks kept, so offsets and line numbers stay."""
    def replace(match):
        token = match.group(0)
        if token.startswith('/'):
            return re.sub(r'[^\n]', ' ', token)
        if not strings:
            return token
        if token.startswith('R'):
            return re.sub(r'[^\n]', ' ', token)
        quote = token[0]
        closed = len(token) >= 2 and token.endswith(quote)
        middle = token[1:-1] if closed else token[1:]
        return quote + re.sub(r'[^\n]', ' ', middle) + (quote if closed else '')
    return TOKENS.sub(replace, text)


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
    ("constexpr int kFlags = O_WRONLY | ...", "kFlags{O_WRONLY}", "flags |= O_CREAT"): a call that
    passes the name passes the flags."""
    kept = re.findall(r'\b([A-Za-z_]\w*)\s*(?:\|?=\s*([^;]*);|\{([^{};]*)\})', code)
    names = [name for name, value, braced in kept if flags.search(value or braced)]
    return re.compile(flags.pattern + ''.join(r'|\b%s\b' % re.escape(name) for name in names))


def report(check, bad, what):
    """Says each fault of `bad` on standard error under the check's name, then their count as
    `what` ("%d call(s) outside ..."); the check's exit status: 1 with a fault, else 0."""
    for line in bad:
        print('%s: %s' % (check, line), file=sys.stderr)
    if bad:
        print('%s: %s' % (check, what % len(bad)), file=sys.stderr)
        return 1
    return 0


def program_sources(root, check, also=()):
    """The sources of the program folders of ROOT (tests, benchmarks and fuzz harnesses are no
    programs a user runs), then of the folders `also` names, as paths from ROOT, each once."""
    seen = set()
    for folder in folders_in_order(root, check) + list(also):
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


Exception = collections.namedtuple('Exception', 'path kind functions reason line')
# "<file>:<function>[,<function>...] <kind> <reason>": a function as the code names it (a member with
# its class, "FileLock::acquire", or alone), or a test as GoogleTest names it ("Suite.Name").
FUNCTION = r'[A-Za-z_~][\w~]*(?:::[A-Za-z_~][\w~]*)*|[A-Za-z_]\w*\.[A-Za-z_]\w*'
EXCEPTION_PLACE = re.compile(r'^([^:\s]+):((?:%s)(?:,(?:%s))*)$' % (FUNCTION, FUNCTION))


def read_exceptions(root, exceptions_file, kinds):
    """The Exceptions of ROOT/exceptions_file, lines "<file>:<functions> <kind> <reason>" (# starts a
    comment); exit 2 for a line without its functions, a known kind or a reason."""
    path = os.path.join(root, exceptions_file)
    exceptions = []
    if not os.path.exists(path):
        return exceptions
    for number, line in enumerate(open(path, encoding='utf-8'), 1):
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        parts = line.split(None, 2)
        place = EXCEPTION_PLACE.match(parts[0])
        if len(parts) < 3 or parts[1] not in kinds or not place:
            print('%s:%d: want "<file>:<function>[,<function>...] <kind> <reason>" with a kind of %s' %
                  (exceptions_file, number, ', '.join(kinds)), file=sys.stderr)
            sys.exit(2)
        exceptions.append(Exception(place.group(1), parts[1], tuple(place.group(2).split(',')), parts[2], number))
    return exceptions


def function_bodies(code, function):
    """The (first line, last line) of each body of `function` ("FileLock::acquire", or "acquire") that a
    source's code (comments and strings blanked) defines: the name called with its parameters, then
    qualifiers or a constructor's initialisers, then the braces of its body (a lambda inside counts
    as the function's). A declaration without a body is none. A test ("Suite.Name") is the body of
    its TEST, TEST_F or TEST_P."""
    test = re.fullmatch(r'([A-Za-z_]\w*)\.([A-Za-z_]\w*)', function)
    if test:
        pattern = r'\bTEST(?:_F|_P)?\s*\(\s*%s\s*,\s*%s\s*\)' % test.groups()
        return [(line_of(code, match.start()), line_of(code, _matching(code, code.index('{', match.end()))))
                for match in re.finditer(pattern, code) if '{' in code[match.end():]]
    parts = function.split('::')
    patterns = [r'(?<![\w:])' + r'\s*::\s*'.join(re.escape(p) for p in parts) + r'\s*\(']
    if len(parts) > 1:
        patterns.append(r'(?<![\w:])' + re.escape(parts[-1]) + r'\s*\(')  # defined inside its class
    bodies = []
    for pattern in patterns:
        for match in re.finditer(pattern, code):
            after = _matching(code, match.end() - 1)
            at = _body_start(code, after)
            if at is not None:
                end = _matching(code, at)
                bodies.append((line_of(code, match.start()), line_of(code, end)))
        if bodies:
            break
    return bodies


def _matching(code, at):
    """The offset just past the bracket that closes the one at `at`."""
    opening = code[at]
    closing = {'(': ')', '{': '}', '[': ']'}[opening]
    depth = 0
    for j in range(at, len(code)):
        if code[j] == opening:
            depth += 1
        elif code[j] == closing:
            depth -= 1
            if depth == 0:
                return j + 1
    return len(code)


def _body_start(code, at):
    """Where the body of a function whose parameters end at `at` opens, or None for a declaration or
    a call: after qualifiers (const, noexcept, override, a trailing return type) and a constructor's
    initialisers (": member(value), other{value}")."""
    qualifiers = re.compile(r'\s*(?:const|noexcept(?:\s*\([^)]*\))?|override|final|volatile|&&|&|mutable|'
                            r'->\s*[\w:<>,\s*&]+?(?=\s*[{;=]))')
    while True:
        match = qualifiers.match(code, at)
        if not match or match.end() == at:
            break
        at = match.end()
    rest = code[at:].lstrip()
    at = len(code) - len(rest)
    if rest.startswith('{'):
        return at
    if not rest.startswith(':') or rest.startswith('::'):
        return None
    at += 1
    while True:  # initialisers: name(...) or name{...}, separated by commas
        member = re.compile(r'\s*[\w:<>]+\s*([({])').match(code, at)
        if not member:
            return None
        at = _matching(code, member.start(1))
        rest = code[at:].lstrip()
        at = len(code) - len(rest)
        if rest.startswith(','):
            at += 1
            continue
        return at if rest.startswith('{') else None


def check_places(doc, check, layer, exceptions_file, kinds, places_of, outside, what):
    """The command line and the check of a place check: every (line, kind) that places_of(text) finds
    in a program source outside `layer` must be named in exceptions_file with a function whose body
    holds it, and every exception must still name a place. `outside` ends a fault's line ("outside the output layer: ..."), `what` names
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
        named_here = [e for e in exceptions if e.path == path]
        bodies = {}
        if named_here:
            code, _ = code_texts(text)
            for e in named_here:
                for function in e.functions:
                    bodies[function] = function_bodies(code, function)
                    if not bodies[function]:
                        faults.append('%s:%d: %s names the function %s, which it does not define' %
                                      (exceptions_file, e.line, path, function))
        for line, kind in places_of(text):
            # Named with the function that holds it: a second place of the kind elsewhere is not.
            named = [e for e in named_here if e.kind == kind and
                     any(first <= line <= last for f in e.functions for first, last in bodies[f])]
            if named:
                used.update(e.line for e in named)
                if args.list:
                    print('%s:%d: %s: %s' % (path, line, kind, named[0].reason))
                continue
            faults.append('%s:%d: %s %s, or name the place in %s with its reason' % (path, line, kind, outside, exceptions_file))
    for e in exceptions:
        if e.line not in used:
            faults.append('%s:%d: %s %s names no %s any more: remove the line' % (exceptions_file, e.line, e.path, e.kind, what))
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0
