#!/usr/bin/env python3
"""Every command example in README.md and docs/*.md names a program the set-up builds.

    scripts/check-doc-commands.py [--root DIR] [--built TREE...]

The examples are the lines of fenced code blocks and the inline code spans that start with a
path or a program of this repository. Each command's program (after variable assignments and
the wrappers bash, env [-C DIR], time, taskset -c N and xvfb-run -a; a $VARIABLE set earlier is read
through, and a path from $PWD is read from the repository's folder) must be one of:
  - a path build/<tree>/.../<name> into a tree the set-up makes (scripts/test.sh: asan, tsan,
    release; scripts/fuzz.sh: fuzz), <name> an executable target of the build; in README.md, the
    newcomer's path, a program under build/release must be one scripts/demo.sh builds;
  - a script of the repository (scripts/..., bench/...), which must exist;
  - an executable target named bare (sntool, SonnariusPerfHost, bench_render ...);
  - one of the system's commands the docs use (KNOWN_SYSTEM_COMMANDS).
A <placeholder> in a path or name stands for any text. With --built TREE (after that tree's
build), every build/TREE/... program path the docs name must also exist.

Exit 0 when every command holds, 1 (each fault on standard error, by file and line) when one
does not, 2 for a malformed command line.
"""
import argparse
import fnmatch
import glob
import os
import re
import shlex
import sys

SETUP_TREES = {'asan', 'tsan', 'release', 'fuzz'}
# Commands of the system (Debian packages of scripts/install-deps.sh, coreutils) that examples run.
KNOWN_SYSTEM_COMMANDS = {
    'aconnect', 'aplay', 'bash', 'cmake', 'ctest', 'dd', 'du', 'git', 'jack_metro', 'jackd', 'mkdir', 'nc', 'printf',
    'python3', 'sh', 'taskset', 'uptime', 'xdotool', 'xvfb-run',
}
# Wrappers and how many arguments their options take before the command they run.
WRAPPERS = {'bash': {}, 'env': {'-C': 1}, 'time': {}, 'taskset': {'-c': 1}, 'xvfb-run': {'-a': 0, '-s': 1}}
REPOSITORY_PREFIXES = ('scripts/', 'bench/', 'fuzz/', 'tools/')
SHELL_WORDS = {'&', '&&', '||', '|', ';'}


def executable_targets(root):
    """Names of the executables the build defines, read from its CMake files and bench/, fuzz/."""
    names = set()
    for path in glob.glob(os.path.join(root, '**', 'CMakeLists.txt'), recursive=True):
        if os.sep + 'build' + os.sep in path[len(root):]:
            continue
        text = open(path, encoding='utf-8').read()
        names.update(re.findall(r'add_executable\(\s*([A-Za-z_][A-Za-z0-9_]*)', text))
        names.update(re.findall(r'sonnarius_(?:window_)?test\(\s*([A-Za-z_][A-Za-z0-9_]*)', text))
    for source in glob.glob(os.path.join(root, 'bench', 'bench_*.cpp')):
        names.add(os.path.splitext(os.path.basename(source))[0])
    for source in glob.glob(os.path.join(root, 'fuzz', 'fuzz_*.cpp')):
        names.add(os.path.splitext(os.path.basename(source))[0])
    return names


def demo_targets(root):
    """The targets scripts/demo.sh builds (its --target list)."""
    path = os.path.join(root, 'scripts', 'demo.sh')
    if not os.path.exists(path):
        return set()
    text = open(path, encoding='utf-8').read().replace('\\\n', ' ')
    targets = set()
    for line in text.splitlines():
        line = line.split('#', 1)[0]
        if 'cmake' in line and '--target' in line:
            words = line.split()
            targets.update(w for w in words[words.index('--target') + 1:] if not w.startswith('-'))
    return targets


def pattern(text):
    """A glob for a name or path whose <placeholders> stand for any text."""
    return re.sub(r'<[^<>]*>', '*', text)


def matches(name, names):
    wanted = pattern(name)
    return any(fnmatch.fnmatchcase(n, wanted) for n in names)


def examples(path, executables):
    """(line number, command text, variables) of each example in one Markdown file: the commands
    of its code blocks, and the inline spans that run a path (a span of one word only when it
    names a program: `build/asan` names a folder)."""
    found = []
    lines = open(path, encoding='utf-8').read().split('\n')
    in_block = False
    block = []
    paragraph = []  # (line number, text) of the prose since the last blank line: a span may cross lines
    variables = {}  # a block's assignments hold for the blocks after it

    def spans():
        if not paragraph:
            return
        text = '\n'.join(t for _, t in paragraph)
        for match in re.finditer(r'`([^`]+)`', text):
            span = match.group(1).replace('\n', ' ')
            words = span.split()
            while words and re.fullmatch(r'[A-Za-z_][A-Za-z0-9_]*=\S*', words[0]):
                words = words[1:]  # the environment a command is given
            first = words[0] if words else ''
            if not (first.startswith('build/') or first.startswith(REPOSITORY_PREFIXES) or first.startswith('./')):
                continue
            if len(words) == 1 and (first.endswith('/') or not (matches(first.split('/')[-1], executables) or
                                                               re.search(r'\.(sh|py)$', first))):
                continue
            found.append((paragraph[0][0] + text.count('\n', 0, match.start()), span, {}))
        paragraph.clear()

    for number, line in enumerate(lines, 1):
        if line.lstrip().startswith('```'):
            spans()
            if in_block:
                found.extend(block_commands(block, variables))
            in_block = not in_block
            block = []
            continue
        if in_block:
            block.append((number, line))
        elif line.strip():
            paragraph.append((number, line))
        else:
            spans()
    spans()
    return found


def block_commands(block, variables):
    """The commands of a code block: continuation lines joined, comments dropped, with the
    variables each line sets for the lines after it (kept in `variables`)."""
    commands = []
    pending, start = '', 0
    for number, line in block:
        if not pending:
            start = number
        stripped = line.rstrip()
        if stripped.endswith('\\'):
            pending += stripped[:-1] + ' '
            continue
        text = (pending + stripped).strip()
        pending = ''
        if not text or text.startswith('#'):
            continue
        try:
            words = shlex.split(text, comments=True)
        except ValueError:
            words = text.split()
        if words and all(re.fullmatch(r'[A-Za-z_][A-Za-z0-9_]*=.*', w) for w in words):
            for w in words:
                name, value = w.split('=', 1)
                variables[name] = value
            continue
        commands.append((start, text, dict(variables)))
    return commands


def program_of(text, variables):
    """The program a command line runs, or None when it names none (a synopsis of options)."""
    try:
        words = shlex.split(text, comments=True)
    except ValueError:
        words = text.split()
    i = 0
    while i < len(words):
        word = words[i]
        if re.fullmatch(r'[A-Za-z_][A-Za-z0-9_]*=.*', word):
            i += 1
            continue
        variable = re.fullmatch(r'\$\{?([A-Za-z_][A-Za-z0-9_]*)\}?', word)
        if variable and variable.group(1) in variables:
            word = variables[variable.group(1)]
        word = re.sub(r'^\$\{?PWD\}?/', '', word)  # the examples run from the repository's folder
        if word in WRAPPERS and i + 1 < len(words):
            options = WRAPPERS[word]
            i += 1
            while i < len(words) and words[i] in options:
                i += 1 + options[words[i]]
            if word == 'taskset' and i < len(words) and re.fullmatch(r'[0-9,-]+', words[i]):
                i += 1  # taskset MASK COMMAND
            continue
        return word
    return None


def check(root, built):
    executables = executable_targets(root)
    demo = demo_targets(root)
    faults = []
    files = [os.path.join(root, 'README.md')] + sorted(glob.glob(os.path.join(root, 'docs', '*.md')))
    for path in files:
        if not os.path.exists(path):
            continue
        shown = os.path.relpath(path, root)
        for number, text, variables in examples(path, executables):
            program = program_of(text, variables)
            if program is None or program in SHELL_WORDS:
                continue
            where = '%s:%d' % (shown, number)
            program = program[2:] if program.startswith('./') else program
            if program.startswith('build/'):
                parts = program.split('/')
                tree, name = parts[1], parts[-1]
                if tree not in SETUP_TREES:
                    faults.append('%s: %s lies in build/%s, a tree the set-up does not make' % (where, program, tree))
                    continue
                if len(parts) < 3 or not matches(name, executables):
                    faults.append('%s: %s names no program the build makes' % (where, program))
                    continue
                if shown == 'README.md' and tree == 'release' and not matches(name, demo):
                    faults.append('%s: %s is not built by the set-up command scripts/demo.sh (it builds %s)' %
                                  (where, program, ', '.join(sorted(demo)) or 'nothing'))
                if tree in built and not glob.glob(os.path.join(root, pattern(program))):
                    faults.append('%s: %s does not exist after the build of build/%s' % (where, program, tree))
            elif program.startswith(REPOSITORY_PREFIXES):
                if not glob.glob(os.path.join(root, pattern(program))):
                    faults.append('%s: %s does not exist in the repository' % (where, program))
            elif matches(program, executables):
                if shown == 'README.md' and not matches(program, demo):
                    faults.append('%s: %s is not built by the set-up command scripts/demo.sh' % (where, program))
            elif program not in KNOWN_SYSTEM_COMMANDS:
                faults.append('%s: "%s" names no program the set-up builds (command: %s)' % (where, program, text))
    return faults


def main():
    parser = argparse.ArgumentParser(description='Checks that the command examples of README.md and docs/*.md '
                                                 'name programs the set-up builds.')
    parser.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'),
                        help='the repository (default: this script\'s)')
    parser.add_argument('--built', nargs='+', default=[], metavar='TREE', choices=sorted(SETUP_TREES),
                        help='trees already built: their program paths must exist')
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    faults = check(root, set(args.built))
    for fault in faults:
        print('check-doc-commands: ' + fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
