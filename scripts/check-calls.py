#!/usr/bin/env python3
"""Fails when a source calls what only one place may call: a shell, a wait that can last without
end, a JACK client's open or end, JACK's client tools, strspn and strcspn, a count of processors,
a library call that can wait without end outside the layer that says its wait, or the loader of an
organ's ranks.

    scripts/check-calls.py [ROOT]

Every C and C++ source of ROOT's program folders (SONNARIUS_FOLDERS of its CMakeLists.txt) and of
tests/, bench/ and fuzz/ is read with its comments blanked, the contents of its strings too except
where a rule reads them; a call counts with spaces before its parenthesis and over several lines,
and a name declared (a member function called wait) is no call. The rules:
  shell    system() or popen(): they start a shell and wait for it without end, and its quoting is
           one more way to get a path wrong. The programs start children through
           platform/child_process.h, the tests through tests/support/common/program_run.h.
  wait     waitpid, waitid, wait, wait3, wait4: a wait without WNOHANG never returns for a child that
           does not end. The programs reap through platform/child_process.cpp or look with WNOHANG
           in the call's own arguments; the tests reap through fixtures::ChildProcess
           (tests/support/polling/child_process.cpp) and tests/support/common/program_run.cpp only.
  jack     a JACK client opened, deactivated or closed outside platform/jack_client.cpp, or one of
           JACK's client tools named as a program ("jack_connect", "/usr/bin/jack_lsp"): clients of
           one name on two servers take each other's socket, and only platform/jack_client.cpp takes
           the machine-wide lock of a client's name (the tests' stand-ins for the library,
           tests/support/audio/hanging_jack*/, define the open or close they replace).
  strspn   strspn or strcspn, which the sanitizer tests leave unchecked (scripts/test.sh).
  cpus     hardware_concurrency, sysconf(_SC_NPROCESSORS_ONLN or _CONF), get_nprocs outside
           platform/cpu_topology.*: they count the machine's processors and ignore the affinity
           (taskset, a container's set); threads are sized by platform/cpu_topology.h. A sysconf
           whose question is a number (sysconf(84)) says nowhere what it asks: name the constant.
  library  a library call that can wait without end for a server, a device, a display or a drive
           (JACK's client open and server requests, ALSA's opens and device lists, name lookups,
           libcurl's transfers, the toolkit's start, a file system's space and kind: statvfs, statfs,
           std::filesystem::space) outside the layer that wraps it (LIBRARY_WAIT_LAYERS), or
           there in a function that holds no platform::LibraryWait before it: the wait must be said
           once it lasts, and a second signal must name it (platform/library_wait.h). Program folders
           only; JACK's deactivate and close are bounded in platform/jack_client.cpp (the jack rule).
  ranks    loadRankSamples outside player/loading/organ_load_rules.cpp, or a recording of a pipe
           loaded or judged one by one (loadSampleLayer, readLayerHeader, openStreamedMain,
           openStreamedRelease) outside player/loading/rank_loading.cpp (tests aside): a program
           loads an organ's ranks through its load rules, which take the ranks, pipes and dampers
           the player takes and say what they leave out; a loader of its own played what the player
           drops (sntool render a looped rank without a damper, sntool stream-sim a pipe with one
           release).
This is the spelling's check, run before the build, for the folders the sanitizer tree does not
compile (bench/, fuzz/) and what a symbol cannot show (WNOHANG in a wait's arguments, the question a
sysconf asks, a LibraryWait held before the call); scripts/check-symbols.py checks the same calls in
what the compiler made, after it, and alone refuses a document read once the samples load and a
standard stream in the launcher outside its terminal, however spelt.

Exit 0 when every rule holds, 1 (each fault on standard error, by file and line) when one does not,
2 for a malformed command line."""
import argparse
import os
import re
import sys

sys.dont_write_bytecode = True  # no cache beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from source_folders import arguments, code_texts, line_of, program_sources, report  # noqa: E402

OTHER_FOLDERS = ('tests', 'bench', 'fuzz')
CHILD_STARTER = 'platform/child_process.cpp'
TEST_REAPERS = ('tests/support/polling/child_process.cpp', 'tests/support/common/program_run.cpp')
JACK_OWNER = 'platform/jack_client.cpp'
# The tests' stand-ins for the JACK library (preloaded in its place) define the library's open or
# close, and open or close nothing.
JACK_STAND_INS = ('tests/support/audio/hanging_jack/hanging_jack.cpp',
                  'tests/support/audio/hanging_jack_close/hanging_jack_close.cpp')
CPU_COUNTERS = ('platform/cpu_topology.cpp', 'platform/cpu_topology.h')
LIBRARY_WAIT_LAYERS = ('platform/jack_client.cpp', 'platform/alsa_pcm.cpp', 'platform/alsa_sequencer.cpp',
                       'launcher/app/submission.cpp', 'gui/toolkit.cpp', 'platform/drive_space.cpp')
# Where each loader of an organ's recordings may be called: the ranks by their load rules, a pipe's
# layers by the rank's loader.
RANK_LOADERS = {'loadRankSamples': 'player/loading/organ_load_rules.cpp',
                'loadSampleLayer': 'player/loading/rank_loading.cpp',
                'readLayerHeader': 'player/loading/rank_loading.cpp',
                'openStreamedMain': 'player/loading/rank_loading.cpp',
                'openStreamedRelease': 'player/loading/rank_loading.cpp'}

# A function of the system's, called bare, after "::" or after "std::"; never a member (system_of()
# below tells).
SHELL = re.compile(r'\b(system|popen)\s*\(')
WAIT = re.compile(r'\b(waitpid|waitid|wait3|wait4|wait)\s*\(')
JACK_CLIENT = re.compile(r'\bjack_(client_open|client_close|client_new|deactivate)\b')
JACK_TOOLS = ('connect', 'disconnect', 'lsp', 'metro', 'wait', 'bufsize', 'samplerate', 'midi_dump', 'transport',
              'evmon', 'alias', 'property', 'load', 'unload', 'cpu_load', 'freewheel', 'iodelay', 'rec', 'thru',
              'simple_client', 'monitor_client', 'control')
JACK_TOOL = re.compile(r'\bjack_(?:%s)(?=")' % '|'.join(JACK_TOOLS))
STRSPN = re.compile(r'\b(strspn|strcspn)\b')
CPU_COUNT = re.compile(r'\b(hardware_concurrency|_SC_NPROCESSORS_ONLN|_SC_NPROCESSORS_CONF|get_nprocs(?:_conf)?)\b')
# Entry points that wait for another party as long as it does not answer; named wherever they are
# used (a call, a pointer taken).
LIBRARY_WAIT_CALL = re.compile(
    r'\b(jack_client_open|jack_activate|jack_set_buffer_size|jack_port_register|jack_port_unregister|jack_connect|'
    r'jack_disconnect|jack_port_disconnect|jack_get_uuid_for_client_name|jack_get_client_name_by_uuid|'
    r'jack_set_property|jack_get_property|jack_get_properties|jack_get_all_properties|jack_remove_property|'
    r'jack_remove_properties|jack_remove_all_properties|jack_port_rename|jack_port_set_alias|jack_set_freewheel|'
    r'jack_internal_client_load|snd_pcm_open(?:_lconf)?|snd_seq_open(?:_lconf)?|snd_ctl_open(?:_lconf)?|'
    r'snd_rawmidi_open(?:_lconf)?|snd_hctl_open|snd_mixer_attach|snd_device_name_hint|getaddrinfo|getnameinfo|'
    r'gethostbyname2?(?:_r)?|gethostbyaddr(?:_r)?|res_n?(?:query|search)|curl_easy_perform|'
    r'curl_multi_(?:perform|poll|wait)|wxEntryStart|wxEntry|gtk_init(?:_check)?|XOpenDisplay|'
    # A file system's questions, which a drive that stopped answering holds in the kernel (a header's
    # name, <sys/statvfs.h>, is none).
    r'(?<!/)f?statv?fs(?:64)?(?!\.h)|(?:std\s*::\s*)?(?:filesystem|fs|stdfs)\s*::\s*space(?=\s*\())\b')
LIBRARY_WAIT = re.compile(r'(?<![\w])LibraryWait\b(?!\s*::)')
# A block that no function's scope reaches past: a namespace's, a class's, extern "C"'s.
OUTER_BLOCK = re.compile(r'(?:\bnamespace(?:\s+[\w:]+)?|\b(?:class|struct|union)\s+\w[^;{}()]*|\bextern\s*"\s*")\s*$')
RANK_LOAD = re.compile(r'\b(loadRankSamples|loadSampleLayer|readLayerHeader|openStreamedMain|openStreamedRelease)\s*\(')
SYSCONF = re.compile(r'\bsysconf\s*\(')
# What before a name makes it a declaration or a definition, not a call: a type's last word.
KEYWORDS_BEFORE_A_CALL = {'return', 'co_return', 'throw', 'case', 'else', 'do', 'and', 'or', 'not'}


def system_of(code, match):
    """Whether the name `match` found is the system's own (bare, "::name" or "std::name"), not a member
    or another namespace's."""
    before = code[max(0, match.start() - 80):match.start()]
    if before.endswith('::'):
        before = before[:-2]
        if before.endswith('std'):
            before = before[:-3]
            before = before[:-2] if before.endswith('::') else before
        elif before and (before[-1].isalnum() or before[-1] == '_'):
            return False
    return not before or not (before[-1].isalnum() or before[-1] in '_.>:')


def is_called(code, match):
    """Whether the name `match` found is called rather than declared or defined."""
    before = code[max(0, match.start() - 200):match.start()]
    before = re.sub(r'(?:(?:::)?std)?::$', '', before).rstrip()
    word = re.search(r'([A-Za-z_]\w*)$', before)
    if word and word.group(1) not in KEYWORDS_BEFORE_A_CALL:
        return False  # "int wait(", "ProgramRun wait("
    return not before.endswith(('*', '&', '~'))


def holds_library_wait(code, offset):
    """Whether a LibraryWait is made before `offset` in a block that encloses it, within its function
    (a wait in a block that closed before the call has ended)."""
    depth = 0
    for i in range(offset - 1, -1, -1):
        c = code[i]
        if c == '}':
            depth += 1
        elif c == '{':
            if depth:
                depth -= 1
            elif OUTER_BLOCK.search(code[max(0, i - 300):i]):
                return False
        elif depth == 0 and c == 'L' and LIBRARY_WAIT.match(code, i) and (i == 0 or not (code[i - 1].isalnum() or
                                                                                       code[i - 1] == '_')):
            return True
    return False


def faults_of(path, text):
    code, with_strings = code_texts(text)
    in_tests = path.startswith('tests/')
    bad = []
    for match in SHELL.finditer(code):
        if system_of(code, match) and is_called(code, match):
            bad.append('%s:%d calls %s(), which starts a shell and waits for it without end: the programs start '
                       'children through platform/child_process.h, the tests through '
                       'tests/support/common/program_run.h (fixtures::runProgram, fixtures::startProgram), which take '
                       'an argument vector and end within a limit' % (path, line_of(code, match.start()), match.group(1)))
    for match in WAIT.finditer(code):
        if not system_of(code, match) or not is_called(code, match):
            continue
        where = '%s:%d' % (path, line_of(code, match.start()))
        if in_tests and path not in TEST_REAPERS:
            bad.append('%s calls %s: tests reap the processes they start through fixtures::ChildProcess '
                       '(tests/support/polling/child_process.h), whose waits end within the common patience; a wait '
                       'is called only there and in tests/support/common/program_run.cpp' % (where, match.group(1)))
        elif not in_tests and path != CHILD_STARTER and \
                (match.group(1) == 'wait' or 'WNOHANG' not in arguments(code, match.end() - 1)):
            bad.append('%s calls %s without WNOHANG: the programs reap their children through '
                       'platform/child_process.h (finishChildWork, runChildAndWait) or look with WNOHANG; a waiting '
                       'call elsewhere can wait without end' % (where, match.group(1)))
    if path != JACK_OWNER and path not in JACK_STAND_INS:
        for match in JACK_CLIENT.finditer(code):
            bad.append('%s:%d uses jack_%s: JACK clients are opened and closed only through platform/jack_client.cpp, '
                       'under a machine-wide lock of their name' % (path, line_of(code, match.start()), match.group(1)))
    for match in JACK_TOOL.finditer(with_strings):
        # Inside a string (blanked in the code), the whole string or the end of a path.
        opening = with_strings[max(0, match.start() - 1):match.start()]
        if code[match.start()] != ' ' or opening not in ('"', '/'):
            continue
        bad.append('%s:%d names JACK\'s client tool %s as a program: it opens a client without the lock of '
                   'platform/jack_client.cpp, and clients of one name on two servers take each other\'s socket' %
                   (path, line_of(code, match.start()), match.group(0)))
    for match in STRSPN.finditer(code):
        bad.append('%s:%d uses %s: the sanitizer tests do not check it (scripts/test.sh)' %
                   (path, line_of(code, match.start()), match.group(1)))
    if not path.startswith(OTHER_FOLDERS):
        for match in LIBRARY_WAIT_CALL.finditer(code):
            where = '%s:%d' % (path, line_of(code, match.start()))
            if path not in LIBRARY_WAIT_LAYERS:
                bad.append('%s uses %s, which can wait without end, outside the layer that wraps it (%s): call the '
                           'layer, which holds a platform::LibraryWait across the call' %
                           (where, match.group(1), ', '.join(LIBRARY_WAIT_LAYERS)))
            elif not holds_library_wait(code, match.start()):
                bad.append('%s calls %s without a platform::LibraryWait made before it in its function: a wait '
                           'that lasts is then never said, and a second signal cannot name it '
                           '(platform/library_wait.h)' % (where, match.group(1)))
    for match in SYSCONF.finditer(code):
        asked = arguments(code, match.end() - 1).strip()
        if system_of(code, match) and is_called(code, match) and re.match(r'[(\s]*[0-9]', asked):
            bad.append('%s:%d asks sysconf by the number %s: name the constant (_SC_PAGESIZE, ...), so that what it '
                       'asks can be read, and count processors through platform/cpu_topology.h' %
                       (path, line_of(code, match.start()), asked))
    if path not in CPU_COUNTERS:
        for match in CPU_COUNT.finditer(code):
            bad.append('%s:%d counts processors with %s, which ignores the affinity: processors are counted through '
                       'platform/cpu_topology.h (usableProcessorCount: the processors this process may use; '
                       'onlineProcessorCount: the machine\'s)' % (path, line_of(code, match.start()), match.group(1)))
    if not in_tests:
        for match in RANK_LOAD.finditer(code):
            if path == RANK_LOADERS[match.group(1)]:
                continue
            # Called under any namespace's name ("loading::loadRankSamples (r)"); declared is no call.
            before = re.sub(r'(?:::)?(?:\w+::)*$', '', code[max(0, match.start() - 200):match.start()]).rstrip()
            word = re.search(r'([A-Za-z_]\w*)$', before)
            if (not word or word.group(1) in KEYWORDS_BEFORE_A_CALL) and not before.endswith(('*', '&', '~')):
                bad.append('%s:%d calls %s: a program loads an organ\'s ranks through its load rules '
                           '(player/loading/organ_load_rules.h, OrganLoadRules::loadRank), which take the rank '
                           'folders, pipes and dampers the player takes and say what they leave out' %
                           (path, line_of(code, match.start()), match.group(1)))
    return bad


def violations(root):
    bad = []
    for path in program_sources(root, 'check-calls', OTHER_FOLDERS):
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
            bad += faults_of(path, f.read())
    return bad


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('root', nargs='?', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'),
                        help='the repository (default: the one holding this script)')
    args = parser.parse_args()
    return report('check-calls', violations(os.path.abspath(args.root)),
                  '%d call(s) outside the places that may make them')


if __name__ == '__main__':
    sys.exit(main())
