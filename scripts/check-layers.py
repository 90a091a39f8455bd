#!/usr/bin/env python3
"""Fails when a source file includes a folder that lies above its own in the layering order, or
takes a standard lock directly, or starts a process other than through platform/child_process, or
is a program's main without the guards of its standard output and error, or makes a top-level
window of the toolkit outside gui/ (not through gui/top_level.h), or starts the toolkit other than
through gui/toolkit.cpp (which fits every window to the screen), or runs a box modally other than
through gui/modal_boxes.cpp (which gives the keyboard back), or when units of a folder cut
into sub-libraries include each other.

    scripts/check-layers.py [--build DIR] [--jobs N] [--make-generated] [ROOT]

The order is the SONNARIUS_FOLDERS list of ROOT's CMakeLists.txt (ROOT: the repository): a folder
may include itself and folders listed before it. Test, benchmark and fixture folders may not be
included by any source folder. Source folders lock through common/mutex.h (sonnarius::Mutex,
LockGuard, UniqueLock, ConditionVariable), which guarded builds check against real-time sections; a
raw std::mutex would slip past that check. They start child processes through
platform/child_process, which gives every child its parent-death signal (a fork, exec, spawn,
popen or system call anywhere else is refused). A program's main calls
platform::guardStandardDescriptors and platform::finishStandardOutput, and
platform::failWritesPastFileSizeLimit, and makes a platform::TerminationSignals (the build's own
tool, tools/packgen, aside). No two units of a library include each other, directly
or through other units of it; a unit is a header with its source (the same path without the
extension), and a library is a folder of the order without its sub-folders that are libraries of
their own.

The includes are the ones the compiler follows, not the text's. Each command of
DIR/compile_commands.json (DIR: a configured build tree, ROOT/build/asan by default) that compiles
a source of the folders (a unity batch counts for its sources) is run again as a pass of the
preprocessor with the same flags, which lists every include directive it takes in every file it
opens (-dI): after macro expansion, only in the branches the compiler takes, none in a comment.
An include is of the file the compiler opened for it, by its real path (a link counts where it
leads, an include written with angle brackets or through a macro as the file it names). An
include of a file already included once is not opened again: the check finds it as the compiler
does (beside the including file, then the command's include folders), a search it checks
against every include the compiler did open. What the compiler reads without a directive of the
folders counts too: a file forced on the command line (-include, a precompiled header's source)
is included by each source the command compiles, and a header of the build tree (one that
configure_file or the build generates) is read through: what it includes, the file that included
it includes. A header the build's own commands make (add_custom_command, read from the tree's
build.ninja) exists only once built: --make-generated builds those not built yet before the passes
(a check before the build, as the layering stage of scripts/test.sh), and a pass that includes one
not built fails the check, naming it. Only the system's headers are left out (-nostdinc, the
command's include folders outside the repository and the build tree dropped), which keeps the pass
quick: every name the system's include folders hold is answered by an empty file of the check's
own (made at once, in memory where /dev/shm is), so __has_include answers as the compiler does
however its name is given, written or through a macro, and the pass takes the branch the compiler
takes; an include of a project file that only a system header's macro switches on would go unseen
(the folders hold none). An include folder inside the repository is searched however it is given
(-I, -iquote, -isystem, -idirafter). A name that the including library's folders do not hold but
the repository does is taken as an include of that file (the build would fail on it). Headers and
sources the build never reads are not checked.

It prints how many passes it ran and how long the check took (the figures the docs quote).

Exit 0 when every rule holds, 1 (each fault on standard error) when one does not or the
preprocessor failed, 2 for a malformed command line or a tree without compile commands."""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no cache beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from source_folders import code_texts, folders_in_order, line_of  # noqa: E402

RAW_LOCK = re.compile(r'\bstd::(mutex|recursive_mutex|timed_mutex|shared_mutex|condition_variable(_any)?|lock_guard|'
                      r'unique_lock|scoped_lock|shared_lock)\b')
LOCK_WRAPPER = 'common/mutex.h'
# The toolkit's top-level windows: a window, box or dialog of ours is one of gui/top_level.h's, which
# shows it at once under a window manager (a resizable window given its outer size before its first
# show is left undrawn under openbox and fluxbox). Only gui/ derives from or makes these directly.
TOP_LEVEL_CLASSES = r'(wxFrame|wxDialog|wxGenericMessageDialog|wxMessageDialog|wxMiniFrame)'
# Derived from (however the base list runs over lines), made with new, made as a variable or a
# temporary; or a message box.
RAW_TOP_LEVEL = re.compile(r'\b(?:public|protected|private)\s+(?:virtual\s+)?' + TOP_LEVEL_CLASSES + r'\b|'
                           r'\bnew\s+' + TOP_LEVEL_CLASSES + r'\b|'
                           r'(?<![\w:])' + TOP_LEVEL_CLASSES + r'(?:\s*[({]|\s+[A-Za-z_]\w*\s*[({;=])|'
                           r'\b(wxMessageBox)\s*\(')
TOP_LEVEL_FOLDER = 'gui/'
# The toolkit starts in one place, gui/toolkit.cpp, which fits every window of the process to its
# screen (gui/screen_fit.h) before the first is made: a program that started it another way would
# show its windows and dialogs past the screen's edges.
RAW_TOOLKIT_START = re.compile(r'\b(wxEntryStart|wxEntry|wxInitialize|wxIMPLEMENT_APP\w*|IMPLEMENT_APP\w*|'
                               r'gtk_init(?:_check|_with_args)?)\s*\(')
TOOLKIT_STARTER = 'gui/toolkit.cpp'
# A box or dialog runs modally in one place, gui/modal_boxes.cpp: a program's end ends it, and once it
# has closed the control that had the keyboard has it again (else neither typing nor Escape reached
# the window the person worked in).
RAW_MODAL_RUN = re.compile(r'(?:\.|->)\s*(ShowModal)\s*\(')
MODAL_RUNNER = 'gui/modal_boxes.cpp'
# A text reaches a window through gui/window_text.h alone, which writes the windows' marks (a number
# bound to its unit, "…" where a text is cut): the toolkit's own conversion and its cut, which writes
# three dots, are gui/'s.
RAW_WINDOW_TEXT = re.compile(r'\b(FromUTF8|FromUTF8Unchecked|wxConvUTF8|Ellipsize)\b')
# Every placement asks gui/monitor_area.h for the monitor a window lies on: the toolkit's list of
# displays counted from its first, which need not be the primary, and a window of one program
# centred across two monitors while the other program's window opened on one.
RAW_MONITOR = re.compile(r'\b(wxDisplay)\b(?!Info|X11|Wayland)')
# A child process starts only through platform/child_process (its header and source), which gives
# every child its parent-death signal: a child never outlives the program that started it.
RAW_PROCESS_START = re.compile(r'(?<![\w.>])(?:std)?(?:::)?(fork|vfork|posix_spawnp?|exec(?:ve|vpe|vp|v|le|lp|l)|'
                               r'popen|system)\s*\(')
CHILD_STARTER = ('platform/child_process.cpp', 'platform/child_process.h')
# A JACK client opens, deactivates and closes only through platform/jack_client.cpp: the library can
# wait without end for a server that does not answer an end, and holds a process-wide lock while it
# closes, so the deadline and the refusal of later opens live there alone.
RAW_JACK_CLIENT = re.compile(r'\bjack_(client_open|client_close|deactivate)\s*\(')
JACK_CLIENT_OWNER = 'platform/jack_client.cpp'
# A program's main guards its standard output and error first and finishes standard output last
# (platform/standard_output.h), so that no write to them holds an ending and a result that could
# not be written fails the run; and it takes a write past the file-size limit as a failed write
# rather than an end by SIGXFSZ without a word (platform/termination_signals.h).
PROGRAM_MAIN = re.compile(r'^[ \t]*int\s+main\s*\(', re.M)
STANDARD_GUARDS = (('guardStandardDescriptors(', 'platform/standard_output.h'),
                   ('finishStandardOutput(', 'platform/standard_output.h'),
                   ('failWritesPastFileSizeLimit(', 'platform/termination_signals.h'))
# And it takes the termination signals from its first moment (platform::TerminationSignals made in
# main), so that a signal never meets its default action however early it comes, and a second ends
# the process at once whatever its threads are inside. The build's own tool, which no person starts,
# keeps the defaults: a build stopped with Ctrl-C ends it at once, and its outputs are whole or absent.
TAKES_SIGNALS = re.compile(r'\bTerminationSignals\s+\w+\s*[;({]')
SIGNALS_LEFT_TO_DEFAULT = ('tools/packgen/main.cpp',)
SOURCE_EXTENSIONS = ('.cpp', '.cc', '.cxx', '.c')
HEADER_EXTENSIONS = ('.h', '.hh', '.hpp', '.hxx', '.inc', '.ipp', '.tpp')
TEST_FOLDERS = ('tests/', 'bench/', 'fuzz/')
# The libraries whose include circles are tolerated until their knots are cut: none any more, and
# the list stays empty. A circle in any library fails the check, and so would a library listed here
# that holds none.
CIRCLES_TOLERATED = ()
# The preprocessor's output: line markers (# LINE "FILE" FLAGS; flag 1 enters a file, 2 returns to
# one) and, with -dI, each include directive it took, its name after macro expansion.
MARKER = re.compile(r'^# (\d+) "((?:[^"\\]|\\.)*)"((?: \d)*)$')
DIRECTIVE = re.compile(r'^#(include|include_next|import) ([<"])(.*)[>"]$')
MISSING = re.compile(r'^(?:(.*?):\d+:\d+: )?fatal error: (.+?): No such file or directory', re.M)
# Empty files the check answers a name no project folder holds with; more are made as a pass asks.
MAX_MISSING_PER_PASS = 200
# The preprocessor's name for what the command line gives before the source (forced includes).
COMMAND_LINE = '<command-line>'


def owner(path, order):
    found = [f for f in order if path.startswith(f + '/')]
    return max(found, key=len) if found else None


def unit_of(path):
    return os.path.splitext(path)[0]


def circles(units):
    """The include circles of `units` ({unit: set of units it includes}), each as a sorted list."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(start):
        # Tarjan's strongly connected components, iteratively: a deep include chain must not hit the
        # interpreter's recursion limit.
        work = [(start, iter(sorted(units[start])))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            unit, targets = work[-1]
            target = next(targets, None)
            if target is not None:
                if target not in index:
                    index[target] = low[target] = len(index)
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(sorted(units[target]))))
                elif target in on_stack:
                    low[unit] = min(low[unit], index[target])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[unit])
            if low[unit] == index[unit]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == unit:
                        break
                if len(component) > 1:
                    found.append(sorted(component))

    for unit in sorted(units):
        if unit not in index:
            visit(unit)
    return sorted(found)


class Tree:
    """Where the repository, the build tree and the check's empty headers lie."""

    def __init__(self, root, build, stubs):
        self.root = os.path.realpath(root)
        self.build = os.path.realpath(build)
        self.stubs = os.path.realpath(stubs)
        self.lock = threading.Lock()
        self.system = []  # the system's include folders, as the compilers and commands give them
        self.generated = build_outputs(self.build)

    def in_build(self, real):
        return real == self.build or real.startswith(self.build + os.sep)

    def inside(self, real):
        """The repository path of a real path, or None for a file outside it or in the build tree."""
        if self.in_build(real):
            return None
        if not real.startswith(self.root + os.sep):
            return None
        return os.path.relpath(real, self.root).replace(os.sep, '/')

    def ours(self, folder):
        """Whether an include folder lies in the repository or the build tree (not the system's)."""
        real = os.path.realpath(folder)
        return self.in_build(real) or real == self.root or real.startswith(self.root + os.sep)

    def stub(self, name):
        """An empty header answering `name`; False for a name no folder can hold."""
        if os.path.isabs(name) or '..' in name.split('/') or not name.strip():
            return False
        path = os.path.join(self.stubs, name)
        with self.lock:
            if not os.path.exists(path):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                open(path, 'w').close()
        return True

    def mirror_system(self):
        """An empty header for every name the system's include folders hold, so that __has_include
        answers as the compiler does however its name is given (written, or through a macro) and no
        pass runs twice for a system header. Each is a link to one empty file."""
        empty = os.path.join(self.stubs, '.empty')
        open(empty, 'w').close()
        made = set()
        for folder in self.system:
            for dirpath, _, files in os.walk(folder):
                relative = os.path.relpath(dirpath, folder)
                for name in files:
                    path = os.path.normpath(os.path.join(self.stubs, relative, name))
                    if path in made:
                        continue
                    made.add(path)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    try:
                        os.link(empty, path)
                    except FileExistsError:
                        pass
                    except OSError:
                        open(path, 'w').close()
        return len(made)


# A build statement of build.ninja: its outputs (explicit, then "|" implicit) before the colon, its
# rule after it. "$ " and "$:" escape a space and a colon.
NINJA_BUILD = re.compile(r'^build ((?:[^:$\n]|\$.)+):\s*(\S+)', re.M)


def build_outputs(build):
    """{absolute path: rule} of what the build's own commands (add_custom_command: the rule
    CUSTOM_COMMAND) make, read from the tree's build.ninja; empty for another generator."""
    try:
        text = open(os.path.join(build, 'build.ninja'), encoding='utf-8', errors='replace').read()
    except OSError:
        return {}
    text = text.replace('$\n', ' ')
    found = {}
    for match in NINJA_BUILD.finditer(text):
        if match.group(2) != 'CUSTOM_COMMAND':
            continue
        outputs = re.split(r'(?<!\$) +', match.group(1).strip())
        for output in outputs:
            output = output.replace('$ ', ' ').replace('$:', ':').replace('$$', '$')
            if output and output != '|' and '${' not in output:  # ${cmake_ninja_workdir}: ninja's own alias
                found[os.path.normpath(os.path.join(build, output))] = match.group(2)
    return found


def make_generated(tree, jobs):
    """Builds what the build's own commands make that an include could name (a header) and that is
    not built yet, so that the passes read it. Returns what it built."""
    wanted = sorted(p for p in tree.generated if p.endswith(HEADER_EXTENSIONS) and not os.path.exists(p))
    if wanted:
        program = 'ninja'
        try:
            cache = open(os.path.join(tree.build, 'CMakeCache.txt'), encoding='utf-8', errors='replace').read()
            found = re.search(r'^CMAKE_MAKE_PROGRAM:\w+=(.+)$', cache, re.M)
            program = found.group(1) if found else program
        except OSError:
            pass
        result = subprocess.run([program, '-C', tree.build, '-j', str(jobs)] +
                                [os.path.relpath(p, tree.build) for p in wanted], capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError('building the generated headers %s failed:\n%s' %
                               (', '.join(os.path.relpath(p, tree.build) for p in wanted),
                                (result.stdout + result.stderr).strip()[-3000:]))
    return wanted


def command_words(entry):
    if 'arguments' in entry:
        return list(entry['arguments'])
    return shlex.split(entry['command'])


def compiler_folders(compiler):
    """The include folders a compiler searches by itself (empty when it cannot say)."""
    try:
        result = subprocess.run([compiler, '-xc++', '-E', '-v', '-'], input='', capture_output=True, text=True)
    except OSError:
        return []
    lines = result.stderr.splitlines()
    try:
        first = lines.index('#include <...> search starts here:') + 1
        last = lines.index('End of search list.')
    except ValueError:
        return []
    return [line.strip() for line in lines[first:last]]


# Flags that take the next word: the include folders, forced files and what the pass drops.
FOLDER_FLAGS = ('-I', '-iquote', '-isystem', '-idirafter')
FORCED_FLAGS = ('-include', '-imacros')
DROPPED_WITH_WORD = ('-o', '-MF', '-MT', '-MQ')


class Pass:
    """One compile command as a pass of the preprocessor over the project's files alone."""

    def __init__(self, tree, directory, words, source, members):
        self.directory = directory
        self.source = source
        self.members = members  # the real paths of the sources it compiles (a unity batch's several)
        self.folders = {flag: [] for flag in FOLDER_FLAGS}
        self.outside = []  # include folders outside the repository and the build tree
        kept = []
        at = 0
        while at < len(words):
            word = words[at]
            at += 1
            flag = next((f for f in FOLDER_FLAGS + FORCED_FLAGS + DROPPED_WITH_WORD + ('-D', '-U')
                         if word == f or (word.startswith(f) and f in FOLDER_FLAGS + ('-D', '-U'))), None)
            if flag is not None:
                if word == flag:
                    if at >= len(words):
                        break
                    value = words[at]
                    at += 1
                else:
                    value = word[len(flag):]
                if flag in FOLDER_FLAGS:
                    folder = os.path.join(directory, value)
                    if not tree.ours(folder):
                        # The system's: its headers are answered by the check's empty files.
                        self.outside.append(folder)
                        continue
                    self.folders[flag].append(folder)
                if flag not in DROPPED_WITH_WORD:
                    kept += [flag, value]
                continue
            if word in ('-c', '-MD', '-MMD', '-M', '-MM', '-MG', '-MP', '-E', '-S') or word == source:
                continue
            if word.startswith(('-MF', '-MT', '-MQ')) or word == '-Winvalid-pch':
                continue
            kept.append(word)
        self.words = kept

    def search(self, kind, name, including_opened):
        """The file the compiler finds for an include of `name` (kind '"' or '<') in the file opened
        as `including_opened`, or None."""
        if os.path.isabs(name):
            return name if os.path.isfile(name) else None
        folders = ([os.path.dirname(including_opened)] + self.folders['-iquote'] if kind == '"' else []) + \
            self.folders['-I'] + self.folders['-isystem'] + self.folders['-idirafter']
        for folder in folders:
            path = os.path.join(self.directory, folder, name)
            if os.path.isfile(path):
                return path
        return None

    def run(self, tree):
        """The preprocessor's output with every include directive it took."""
        for _ in range(MAX_MISSING_PER_PASS):
            words = self.words + ['-nostdinc', '-idirafter', tree.stubs, '-E', '-dI', self.source]
            result = subprocess.run(words, cwd=self.directory, capture_output=True, text=True)
            if result.returncode == 0:
                return result.stdout
            missing = MISSING.search(result.stderr)
            made = missing and self.generated_by_build(tree, missing.group(1), missing.group(2))
            if made:
                including = missing.group(1) or self.source
                shown = tree.inside(os.path.realpath(os.path.join(self.directory, including))) or including
                raise RuntimeError('%s includes %s, which the build makes (%s) and which is not built yet: build it '
                                   'first (scripts/check-layers.py --make-generated does, as the layering stage of '
                                   'scripts/test.sh runs it), so that the check reads what it includes' %
                                   (shown, missing.group(2), os.path.relpath(made, tree.build)))
            if not missing or not tree.stub(missing.group(2)):
                raise RuntimeError('the preprocessor failed on %s (%s):\n%s' %
                                   (self.source, ' '.join(words), result.stderr.strip()[-3000:]))
        raise RuntimeError('the preprocessor kept missing headers on %s' % self.source)

    def generated_by_build(self, tree, including, name):
        """The output of the build's own commands that an include of `name` in `including` finds where
        it is built, or None."""
        folders = ([os.path.dirname(os.path.join(self.directory, including))] if including else []) + \
            self.folders['-iquote'] + self.folders['-I'] + self.folders['-isystem'] + self.folders['-idirafter']
        for folder in folders:
            path = os.path.normpath(os.path.join(self.directory, folder, name))
            if path in tree.generated:
                return path
        return None

    def includes(self, tree):
        """[(including file as opened, line, directive, kind, name, included file as opened or None)] of
        every include the compiler took in this pass (None: not opened, the file was included before).
        A file the command line forces in is included by COMMAND_LINE at line 0."""
        found = []
        current, line = None, 0
        pending = None
        for text in self.run(tree).split('\n'):
            marker = MARKER.match(text)
            if marker:
                flags = marker.group(3).split()
                name = marker.group(2).replace('\\"', '"').replace('\\\\', '\\')
                if pending is not None and flags:
                    # Entered right after its directive: the file the compiler opened for it.
                    found.append(pending + ((name,) if '1' in flags else (None,)))
                    pending = None
                elif current == COMMAND_LINE and '1' in flags:
                    found.append((COMMAND_LINE, 0, 'include', '"', name, name))
                current, line = name, int(marker.group(1))
                continue
            if pending is not None:
                found.append(pending + (None,))  # not opened: included before
                pending = None
            directive = DIRECTIVE.match(text)
            if directive and current is not None and not current.startswith('<'):
                pending = (current, line, directive.group(1), directive.group(2), directive.group(3))
            line += 1
        if pending is not None:
            found.append(pending + (None,))
        return found


def compile_passes(tree, order, commands_path):
    """A Pass for every compile command that compiles a source of the folders (a unity batch: one
    that includes such a source)."""
    try:
        entries = json.load(open(commands_path, encoding='utf-8'))
    except (OSError, ValueError) as error:
        print('check-layers: cannot read the compile commands %s (%s): configure that tree first, as the '
              'layering stage of scripts/test.sh does, or name another with --build' % (commands_path, error),
              file=sys.stderr)
        sys.exit(2)
    passes = []
    compilers = set()
    for entry in entries:
        directory = entry.get('directory', tree.root)
        source = os.path.normpath(os.path.join(directory, entry['file']))
        real = os.path.realpath(source)
        members = [real]
        if tree.inside(real) is None and os.path.isfile(real):
            # A unity batch: the sources it includes by their absolute paths.
            text = open(real, encoding='utf-8', errors='replace').read()
            members = [os.path.realpath(p) for p in re.findall(r'^\s*#\s*include\s+"([^"]+)"', text, re.M)]
        ours = [m for m in members if tree.inside(m) is not None and owner(tree.inside(m), order) is not None]
        if ours:
            words = [w for w in command_words(entry) if w not in (entry['file'], source)]
            one = Pass(tree, directory, words, source, ours)
            passes.append(one)
            compilers.add(words[0])
            tree.system += [f for f in one.outside if f not in tree.system]
    for compiler in sorted(compilers):
        tree.system += [f for f in compiler_folders(compiler) if f not in tree.system]
    return passes


def files_in_folders(tree, order):
    """Every C or C++ file of the folders of the order, by repository path (a linked file counts
    where it leads)."""
    found = set()
    for folder in order:
        for dirpath, _, files in os.walk(os.path.join(tree.root, folder)):
            for name in files:
                if name.endswith(SOURCE_EXTENSIONS + HEADER_EXTENSIONS):
                    relative = tree.inside(os.path.realpath(os.path.join(dirpath, name)))
                    if relative is not None and owner(relative, order) is not None:
                        found.add(relative)
    return sorted(found)


def text_faults(tree, files):
    """A raw lock outside the lock wrapper, a process started outside the child starter, a program's
    main without the guards of its standard output and error, a top-level window made outside gui/, a
    window's text made or a monitor asked for outside gui/.
    Read with comments and the contents of strings blanked, a call or a base list over several lines
    as one."""
    bad = []
    for relative in files:
        with open(os.path.join(tree.root, relative), encoding='utf-8', errors='replace') as source:
            code, _ = code_texts(source.read())
        for match in PROGRAM_MAIN.finditer(code):
            for guard, header in STANDARD_GUARDS:
                if guard not in code:
                    bad.append('%s:%d is a program\'s main that does not call platform::%s) (see %s)' %
                               (relative, line_of(code, match.start()), guard, header))
            if relative not in SIGNALS_LEFT_TO_DEFAULT and not TAKES_SIGNALS.search(code):
                bad.append('%s:%d is a program\'s main that does not take the termination signals '
                           '(make a platform::TerminationSignals first thing, see platform/termination_signals.h)' %
                           (relative, line_of(code, match.start())))
        if relative != LOCK_WRAPPER:
            for match in RAW_LOCK.finditer(code):
                bad.append('%s:%d takes std::%s directly (lock through %s)' %
                           (relative, line_of(code, match.start()), match.group(1), LOCK_WRAPPER))
        if relative not in CHILD_STARTER:
            for match in RAW_PROCESS_START.finditer(code):
                bad.append('%s:%d starts a process with %s directly (start children through %s)' %
                           (relative, line_of(code, match.start()), match.group(1), CHILD_STARTER[0]))
        if relative != JACK_CLIENT_OWNER:
            for match in RAW_JACK_CLIENT.finditer(code):
                bad.append('%s:%d calls jack_%s directly (open and end JACK clients through %s)' %
                           (relative, line_of(code, match.start()), match.group(1), JACK_CLIENT_OWNER))
        if relative != TOOLKIT_STARTER:
            for match in RAW_TOOLKIT_START.finditer(code):
                bad.append('%s:%d starts the toolkit with %s directly (start it through gui/toolkit.h, which fits '
                           'every window to the screen)' % (relative, line_of(code, match.start()), match.group(1)))
        if relative != MODAL_RUNNER:
            for match in RAW_MODAL_RUN.finditer(code):
                bad.append('%s:%d runs a box with %s directly (run it through gui/modal_boxes.h, which gives '
                           'the keyboard back)' % (relative, line_of(code, match.start()), match.group(1)))
        if not relative.startswith(TOP_LEVEL_FOLDER):
            for match in RAW_MONITOR.finditer(code):
                bad.append('%s:%d asks the toolkit for a monitor with %s directly (ask gui/monitor_area.h, which '
                           'every placement asks)' % (relative, line_of(code, match.start()), match.group(1)))
            for match in RAW_WINDOW_TEXT.finditer(code):
                bad.append('%s:%d makes a window\'s text with %s directly (make it through gui/window_text.h, '
                           'which binds a number to its unit and cuts with "\u2026")' %
                           (relative, line_of(code, match.start()), match.group(1)))
        if not relative.startswith(TOP_LEVEL_FOLDER):
            for match in RAW_TOP_LEVEL.finditer(code):
                bad.append('%s:%d makes a %s directly (make it through gui/top_level.h or gui/boxes.h)' %
                           (relative, line_of(code, match.start()), next(g for g in match.groups() if g)))
    return sorted(set(bad), key=lambda fault: bad.index(fault))


def include_edges(tree, passes, jobs):
    """{(including file, line, included file): (name as written, how it was reached)} of every include
    the compiler follows, the files by their real paths. A file forced in by the command line is
    included by each source the command compiles at line 0; what a header of the build tree
    includes, the file that included it includes (how: "through the build tree's <header>")."""
    def follow(one):
        raw = []
        batch = os.path.realpath(os.path.join(one.directory, one.source))
        for including, line, directive, kind, name, opened in one.includes(tree):
            forced = including == COMMAND_LINE
            including_real = None if forced else os.path.realpath(os.path.join(one.directory, including))
            if including_real == batch and tree.inside(batch) is None:
                continue  # a unity batch's includes of its own sources
            # An #include_next goes on from where the including file was found: the compiler's alone.
            searched = one.search(kind, name, including) if directive != 'include_next' and not forced else None
            if opened is not None:
                opened_real = os.path.realpath(os.path.join(one.directory, opened))
                if not forced and directive != 'include_next' and tree.inside(opened_real) is not None and \
                        (searched is None or os.path.realpath(searched) != opened_real):
                    raise RuntimeError('%s:%d: the compiler found %s%s%s at %s, the check at %s' %
                                       (including, line, kind, name, '>' if kind == '<' else '"', opened, searched))
                target = opened_real
            elif searched is not None:
                target = os.path.realpath(searched)
            else:
                continue
            if target.startswith(tree.stubs + os.sep):
                # A name the including library's folders do not hold: the project's file if it has one.
                project = os.path.join(tree.root, name)
                if not os.path.isfile(project):
                    continue
                target = os.path.realpath(project)
            if forced:
                name = tree.inside(target) or name  # named by the command line, as the compiler found it
            raw.append((including_real, line, target, name))

        # The build tree's headers, read through: each one's includes by its line.
        generated = {}
        for including, line, target, name in raw:
            if including is not None and tree.in_build(including):
                generated.setdefault(including, []).append((target, name))

        def reached(target, name, through, seen):
            """(target, written name, the build tree's headers on the way) of an include of `target`."""
            if not tree.in_build(target):
                return [(target, name, through)]
            if target in seen:
                return []
            found = []
            for inner, inner_name in generated.get(target, []):
                found += reached(inner, inner_name, through + (os.path.relpath(target, tree.build),), seen | {target})
            return found

        edges = []
        for including, line, target, name in raw:
            if including is not None and tree.in_build(including):
                continue
            sources = one.members if including is None else [including]
            for end, written, through in reached(target, name, (), frozenset()):
                how = (('-include on its compile command',) if including is None else ()) + \
                    tuple("the build tree's %s" % header for header in through)
                edges += [((source, line, end), (written, how)) for source in sources]
        return edges

    found = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for edges in pool.map(follow, passes):
            for key, name in edges:
                found.setdefault(key, name)
    return found


def violations(root, build=None, tolerated=CIRCLES_TOLERATED, jobs=None, figures=None, generate=False):
    """The faults, each a line; `figures` (a dict), when given, gets the number of passes. `generate`
    builds the generated headers that are not built yet first."""
    build = build or os.path.join(root, 'build', 'asan')
    # The empty headers lie in memory where the machine has a memory folder: some ten thousand files
    # made and removed on a disk take seconds.
    memory = '/dev/shm' if os.path.isdir('/dev/shm') and os.access('/dev/shm', os.W_OK) else None
    with tempfile.TemporaryDirectory(prefix='check-layers-', dir=memory) as stubs:
        tree = Tree(root, build, stubs)
        order = folders_in_order(tree.root, 'check-layers')
        files = files_in_folders(tree, order)
        passes = compile_passes(tree, order, os.path.join(tree.build, 'compile_commands.json'))
        if generate:
            made = make_generated(tree, jobs or 1)
            if figures is not None:
                figures['generated'] = len(made)
        # A name the system lacks gets no header: a pass that takes its include makes one.
        tree.mirror_system()
        edges = include_edges(tree, passes, jobs or 1)
        if figures is not None:
            figures['passes'] = len(passes)
    rank = {f: i for i, f in enumerate(order)}
    bad = text_faults(tree, files)
    graph = {unit_of(f): set() for f in files}
    faults = set()
    for (including, line, included), (written, how) in edges.items():
        source, target = tree.inside(including), tree.inside(included)
        if source is None or target is None:
            continue
        own = owner(source, order)
        if own is None:
            continue
        shown = target if os.path.normpath(written) == target else '%s, which is %s' % (written, target)
        # Line 0: forced in by the command line.
        where = '%s:%d' % (source, line) if line else source
        shown += ''.join(' through ' + step for step in how)
        if target.startswith(TEST_FOLDERS):
            faults.add((source, line, '%s includes %s (test code)' % (where, shown)))
            continue
        other = owner(target, order)
        if other is not None and rank[other] > rank[own]:
            faults.add((source, line, '%s includes %s (%s lies above %s)' % (where, shown, other, own)))
        if other == own and unit_of(source) != unit_of(target):
            graph.setdefault(unit_of(source), set()).add(unit_of(target))
    bad += [text for _, _, text in sorted(faults)]
    graph = {unit: {t for t in targets if t in graph} for unit, targets in graph.items()}
    with_circles = set()
    for circle in circles(graph):
        library = owner(circle[0], order)
        with_circles.add(library)
        if library not in tolerated:
            bad.append('units include each other: %s' % ', '.join(circle))
    for library in tolerated:
        if library in rank and library not in with_circles:
            bad.append('%s holds no include circle any more: take it off CIRCLES_TOLERATED' % library)
    return bad


def main():
    parser = argparse.ArgumentParser(
        description='The layering order, the lock rule and the rule against include circles, checked on '
                    'the includes the compiler follows.')
    parser.add_argument('root', nargs='?', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'),
                        help='the repository (default: the one holding this script)')
    parser.add_argument('--build', help='a configured build tree with compile_commands.json (default: ROOT/build/asan)')
    parser.add_argument('--jobs', type=int, default=len(os.sched_getaffinity(0)),
                        help='preprocessor passes at once (default: the processors this process may use)')
    parser.add_argument('--make-generated', action='store_true',
                        help='build the headers the build\'s own commands make first (a check before the build)')
    args = parser.parse_args()
    if args.jobs < 1:
        parser.error('--jobs must be at least 1, not %d' % args.jobs)
    started = time.monotonic()
    figures = {}
    try:
        bad = violations(args.root, args.build, jobs=args.jobs, figures=figures, generate=args.make_generated)
    except RuntimeError as error:
        print('check-layers: %s' % error, file=sys.stderr)
        return 1
    print('check-layers: %d preprocessor passes, %d at once, %.1f s' %
          (figures.get('passes', 0), args.jobs, time.monotonic() - started))
    for line in bad:
        print('check-layers: ' + line, file=sys.stderr)
    if bad:
        print('check-layers: %d fault(s) against the layering order of CMakeLists.txt, the lock rule or the rule '
              'against include circles' % len(bad), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
