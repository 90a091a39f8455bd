#!/usr/bin/env python3
"""Fails when a built object calls what only one layer may call, read from what the compiler made.

    scripts/check-symbols.py [--build DIR] [--jobs N] [--list] [ROOT]

The text checks (check-layers.py, check-writes.py, check-reads.py, check-window-tests.py,
check-calls.py, check-test-waits.py) read how a call is spelt, and a spelling they do not foresee
passes them: a space before the parenthesis, a namespace or type alias, a pointer to the function,
flags kept in a variable, a macro that pastes the name together, a call through the standard
library's or the toolkit's inline code (std::invoke). This check reads the objects of a built tree
instead (DIR, ROOT/build/asan by default: the objects its compile_commands.json names), whatever the
source wrote: the functions each object calls or takes the address of (its undefined symbols, and the
global functions it defines, which another source of its unity batch calls), where each call lies
(its relocations) and which source line made it (the line tables, inlined frames included,
`addr2line -i`; the sanitizer tree keeps them). A rule the objects show whole is written here alone;
a text check keeps what no object shows (an assertion on a measured time, WNOHANG in a wait's
arguments). A call made inside the standard library's or the toolkit's inline code counts where our code
called that code: inlined, at our line; not inlined, a call of the function the object holds, found
in turn. An object of a unity batch holds several sources, each call's line names its own.

Each rule below names the calls it refuses, where they count (the program folders of ROOT's
CMakeLists.txt, the tests, or the folders it names) and the sources that may make them:
  open, fopen, stream  opening a file (open, openat, creat, fopen, freopen, a file stream): only the
           output layer and the platform's readers (check-writes.py's and check-reads.py's layers); a
           symbol does not say whether the open reads or writes
  rename, copy, link, temp, truncate, wx  replacing, copying, linking, making or cutting a file, and
           the toolkit's file readers and writers: only the output layer (and the readers, for wx)
  syscall  a system call made directly (syscall): it can do any of the above unseen
  start    fork, exec, posix_spawn: only platform/child_process
  shell    system, popen: nowhere, tests included
  wait     waitpid, wait, waitid, wait3, wait4: only platform/child_process, and in the tests
           tests/support/polling/child_process.cpp and tests/support/common/program_run.cpp
  jack     opening, deactivating or closing a JACK client: only platform/jack_client.cpp
  library  a library call that can wait without end for a server, a device, a display or a drive
           (JACK's client open and requests, ALSA's opens and device lists, name lookups, libcurl's
           transfers, the toolkit's start, statvfs, statfs and std::filesystem::space): only the
           layers that hold a platform::LibraryWait across it (check-calls.py's
           LIBRARY_WAIT_LAYERS, which checks the wait is held)
  window   making the toolkit's frames, dialogs and message boxes: only gui/
  lock     a mutex, read-write lock or condition variable of the system's or the standard
           library's: only common/mutex.h, whose wrapper guarded builds check against real-time
           sections
  input, events  the toolkit's synthetic input and event running in tests: only tests/support/gui/
  sleep    a sleep in a test (nanosleep, usleep, sleep, std::this_thread::sleep_for, the toolkit's
           wxMilliSleep and wxSleep): only the poll helper (tests/support/polling) and the window tests'
           event loop, which wait for the thing itself with one patience
  poll     a wait on descriptors in a test (poll, ppoll, select, epoll_wait), whose timeout a symbol
           does not show: likewise; a look with a timeout of 0 is named with its reason
  clock    a reading of the real clock in a test (any clock's now(), under any name, clock_gettime,
           gettimeofday, time, the platform's steadyNs, nowMs, bootTimeMs, the MIDI and stream
           clocks, the steady pacing and procedure clocks, the toolkit's times): likewise; no
           outcome rests on a wall-clock time
  terminal a standard stream or a write to one in launcher/ (std::cout, std::cerr, stdout, stderr,
           printf, fprintf, puts, fputs, perror, fwrite, write, wxPrintf): only
           launcher/app/terminal.cpp, which says each line in the window's language (a symbol does
           not say which descriptor a write takes: a write to a file of its own is named)
  late     a document read (base::readDocument, platform::readTextDocument, the organ project's,
           the logic's, a MIDI piece's, a plan's, the aids' profiles', the preferences') in the code
           that runs once the samples load (LATE_SOURCES): nowhere, the start reads every input
  delete   removing a file or a folder (remove, unlink, unlinkat, rmdir, std::filesystem::remove and
           remove_all and the same of std::experimental::filesystem, the toolkit's wxRemoveFile,
           wxRmdir, wxFileName::Rmdir and wxDir::Remove): only the output layer, which removes only
           what a run made or a killed run left and keeps what a user made
  cpus     counting processors (std::thread::hardware_concurrency, sysconf, get_nprocs,
           sched_getaffinity, the toolkit's wxThread::GetCPUCount): only platform/cpu_topology,
           which counts the processors the process may use (a symbol does not say which of
           sysconf's questions is asked: every other sysconf is named with its reason)
  lookup   looking a function up by name (dlsym, dlvsym, dlopen): only gui/ and tests/support/gui/,
           which reach the toolkit's own GTK and X calls that the build does not link; a call so
           made is no undefined symbol, so this check cannot follow it
and every object is refused a string that names one of JACK's client tools as a program
("jack_connect", "/usr/bin/jack_lsp"): they open clients outside platform/jack_client.cpp; and an
object that looks functions up by name is refused a string that names a function a rule above
refuses ("open", "remove"), wherever it lies: what it looks up it calls past the rules.

A place outside a layer is named, with its reason, in a list of exceptions, a line per file, kind
and the functions that hold the calls: "<file>:<function>[,<function>...] <kind> <reason>"
(scripts/check-writes-exceptions.txt and scripts/check-reads-exceptions.txt for the file kinds,
scripts/check-symbols-exceptions.txt for syscall, wait, delete, cpus, lookup, terminal, sleep,
poll and clock). A call passes when a line of its kind names its file and a function (or a test,
Suite.Name) whose body (in that file's text) holds the call's line, a lambda's inside it too; a
second call of the kind in another function of that file fails. A line of scripts/check-symbols-exceptions.txt that no
call uses fails too.

An object without line tables for a call (a tree built without them) names the sources the object
holds: the text checks name the line. A source compiled again without line tables (a test's own
copy of a program's unit) is checked where it is compiled with them. An object that is not built is
left out and counted.

--list prints every call found in a layer or an exception, with its reason. Exit 0 when every rule
holds, 1 (each fault on standard error) when one does not, 2 for a malformed command line or list, or
a tree with no object built or none with line tables (a Release tree: check the sanitizer tree)."""
import argparse
import collections
import concurrent.futures
import importlib.util
import json
import mmap
import os
import re
import shlex
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no cache beside the scripts
SCRIPTS = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, SCRIPTS)
from source_folders import code_texts, folders_in_order, function_bodies, read_exceptions  # noqa: E402


def script_module(name):
    spec = importlib.util.spec_from_file_location(name.replace('-', '_'), os.path.join(SCRIPTS, name))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


WRITES = script_module('check-writes.py')
READS = script_module('check-reads.py')
OWN_EXCEPTIONS = 'scripts/check-symbols-exceptions.txt'
OWN_KINDS = ('syscall', 'wait', 'delete', 'cpus', 'lookup', 'terminal', 'sleep', 'poll', 'clock')

Rule = collections.namedtuple('Rule', 'kind symbols scope allowed lists direct what advice')

FILE_LAYERS = WRITES.LAYER | READS.LAYER
FILE_LISTS = (WRITES.EXCEPTIONS, READS.EXCEPTIONS)
FILE_ADVICE = ('read through platform/regular_file.h or write through platform/run_files.h, or name the '
               'function in %s or %s with its reason' % FILE_LISTS)
CHILD_STARTER = {'platform/child_process.cpp', 'platform/child_process.h'}
TEST_REAPERS = {'tests/support/polling/child_process.cpp', 'tests/support/common/program_run.cpp'}
JACK_OWNER = {'platform/jack_client.cpp'}
CALLS = script_module('check-calls.py')
LIBRARY_WAIT_LAYERS = set(CALLS.LIBRARY_WAIT_LAYERS)
CPU_COUNTER = {'platform/cpu_topology.cpp', 'platform/cpu_topology.h'}
GUI_HELPERS = 'tests/support/gui/'
# The tests' one wait and its clock: the poll helper, and the window tests' event loop on its terms.
TEST_WAITS = ('tests/support/polling/', 'tests/support/gui/event_loop.cpp')
TERMINAL_SCOPE = ('launcher/',)
TERMINAL_OWNER = {'launcher/app/terminal.cpp'}
# The code that runs once the samples load: the loading, the pages, the engine and the player's steps
# after its start.
LATE_SOURCES = ('player/loading/', 'player/pages/', 'player/engine/', 'player/program/organ_loading.cpp',
                'player/program/organ_play.cpp', 'player/program/player_engine.cpp',
                'player/program/engine_assembly.cpp', 'player/program/player_run.cpp')
# The folders that reach the toolkit's own libraries by name (the build links wxWidgets, not GTK).
TOOLKIT_LOOKUPS = ('gui/', 'tests/support/gui/')
LOOKUP_SYMBOLS = ('dlsym', 'dlvsym')
TOP_LEVEL_FOLDER = 'gui/'
# JACK's client tools, started as programs: a string naming one of them.
JACK_TOOLS = ('connect', 'disconnect', 'lsp', 'metro', 'wait', 'bufsize', 'samplerate', 'midi_dump', 'transport',
              'evmon', 'alias', 'property', 'load', 'unload', 'cpu_load', 'freewheel', 'iodelay', 'rec', 'thru',
              'simple_client', 'monitor_client', 'control')
JACK_TOOL_STRING = re.compile(rb'(jack_(?:%s))\0' % b'|'.join(t.encode() for t in JACK_TOOLS))


def names(*alternatives):
    """A pattern of demangled names: a C function's bare name, or a C++ one with its parameters."""
    return re.compile(r'^(?:%s)$' % '|'.join(alternatives))


RULES = [
    Rule('open', names(r'(?:__)?open(?:64)?(?:_2)?', r'(?:__)?openat(?:64)?(?:_2)?', r'creat(?:64)?',
                       r'open_by_handle_at'),
         'program', FILE_LAYERS, FILE_LISTS, False, 'opens a file with %s', FILE_ADVICE),
    Rule('fopen', names(r'fopen(?:64)?', r'freopen(?:64)?'),
         'program', FILE_LAYERS, FILE_LISTS, False, 'opens a file with %s', FILE_ADVICE),
    Rule('stream', names(r'std::basic_filebuf<.*>::open\(.*', r'std::__basic_file<.*>::open\(.*',
                         r'std::basic_(?:i|o)?fstream<.*>::(?:basic_(?:i|o)?fstream|open)\((?!\)|std::basic_).*'),
         'program', FILE_LAYERS, FILE_LISTS, False, 'opens a file stream with %s', FILE_ADVICE),
    Rule('rename', names(r'rename(?:at2?)?', r'std::filesystem::rename\(.*'),
         'program', WRITES.LAYER, (WRITES.EXCEPTIONS,), False, 'replaces a file with %s',
         'write through platform/run_files.h, or name the function in %s with its reason' % WRITES.EXCEPTIONS),
    Rule('copy', names(r'std::filesystem::copy(?:_file)?\(.*'),
         'program', WRITES.LAYER, (WRITES.EXCEPTIONS,), False, 'copies a file with %s',
         'write through platform/run_files.h, or name the function in %s with its reason' % WRITES.EXCEPTIONS),
    Rule('link', names(r'(?:sym)?link(?:at)?', r'std::filesystem::create_(?:directory_symlink|symlink|hard_link)\(.*'),
         'program', WRITES.LAYER, (WRITES.EXCEPTIONS,), False, 'makes a link with %s',
         'write through platform/run_files.h, or name the function in %s with its reason' % WRITES.EXCEPTIONS),
    Rule('temp', names(r'mk(?:o)?stemps?(?:64)?'),
         'program', WRITES.LAYER, (WRITES.EXCEPTIONS,), False, 'makes a file with %s',
         'write through platform/run_files.h, or name the function in %s with its reason' % WRITES.EXCEPTIONS),
    Rule('truncate', names(r'truncate(?:64)?', r'std::filesystem::resize_file\(.*'),
         'program', WRITES.LAYER, (WRITES.EXCEPTIONS,), False, 'cuts a file with %s',
         'write through platform/run_files.h, or name the function in %s with its reason' % WRITES.EXCEPTIONS),
    Rule('wx', names(r'wxFile::(?:wxFile|Open|Create)\(wxString.*', r'wxFFile::(?:wxFFile|Open)\(wxString.*',
                     r'wxTempFile(?:OutputStream)?::\w+\(wxString.*', r'wxTextFile::wxTextFile\(wxString.*',
                     r'wxTextBuffer::(?:Open|Create|Write)\(.*', r'wxFileConfig::(?:wxFileConfig\(wxString|Flush\().*',
                     r'(wxF?File(?:Input|Output)?Stream)::\1\(wxString.*', r'wx(?:CopyFile|RenameFile|ConcatFiles)\(.*',
                     r'\S+::(?:SaveFile|LoadFile)\(wxString.*'),
         'program', FILE_LAYERS, FILE_LISTS, False, 'opens a file through the toolkit with %s', FILE_ADVICE),
    # Direct alone: the standard library's own inline waits (std::atomic::wait) make system calls.
    Rule('syscall', names(r'syscall'),
         'program', set(), (OWN_EXCEPTIONS,), True, 'makes a system call directly with %s',
         'call the C library\'s function, or name the function in %s with its reason' % OWN_EXCEPTIONS),
    Rule('start', names(r'fork', r'vfork', r'_Fork', r'clone3?', r'exec(?:v|ve|vp|vpe|l|lp|le|veat)', r'fexecve',
                        r'posix_spawnp?', r'daemon'),
         'program', CHILD_STARTER, (), False, 'starts a process with %s',
         'start children through platform/child_process.h, which gives each its parent-death signal'),
    Rule('shell', names(r'system', r'popen'),
         'any', set(), (), False, 'starts a shell with %s',
         'start children through platform/child_process.h, the tests through tests/support/common/program_run.h '
         '(an argument vector, a limit)'),
    Rule('wait', names(r'waitpid', r'wait', r'waitid', r'wait3', r'wait4'),
         'any', CHILD_STARTER | TEST_REAPERS, (OWN_EXCEPTIONS,), False, 'waits for a child with %s',
         'reap through platform/child_process.h (the tests: fixtures::ChildProcess), whose waits end, or name a '
         'look that never waits (WNOHANG) in %s with its reason' % OWN_EXCEPTIONS),
    Rule('jack', names(r'jack_client_(?:open|close|new)', r'jack_deactivate'),
         'any', JACK_OWNER, (), False, 'opens or ends a JACK client with %s',
         'open and end JACK clients through platform/jack_client.cpp, which locks the client\'s name machine-wide'),
    Rule('library', names(r'jack_client_open', r'jack_activate', r'jack_set_buffer_size', r'jack_port_register',
                          r'jack_port_unregister', r'jack_(?:port_)?(?:dis)?connect', r'jack_get_uuid_for_client_name',
                          r'jack_get_client_name_by_uuid', r'jack_(?:set|get|remove)_property',
                          r'jack_(?:get|remove)_(?:all_)?properties', r'jack_port_rename', r'jack_port_set_alias',
                          r'jack_set_freewheel', r'jack_internal_client_load', r'snd_pcm_open(?:_lconf)?',
                          r'snd_seq_open(?:_lconf)?', r'snd_ctl_open(?:_lconf)?', r'snd_rawmidi_open(?:_lconf)?',
                          r'snd_hctl_open', r'snd_mixer_attach', r'snd_device_name_hint', r'getaddrinfo',
                          r'getnameinfo', r'gethostbyname2?(?:_r)?', r'gethostbyaddr(?:_r)?', r'(?:__)?res_n?(?:query|search)',
                          r'curl_easy_perform', r'curl_multi_(?:perform|poll|wait)', r'wxEntryStart\(.*',
                          r'wxEntry\(.*', r'gtk_init(?:_check)?', r'XOpenDisplay', r'f?statv?fs(?:64)?',
                          r'std::filesystem::space\(.*'),
         'program', LIBRARY_WAIT_LAYERS, (), False,
         'waits without end for a server, a device, a display or a drive with %s',
         'call it in the layer that wraps it (%s), inside a platform::LibraryWait, which says the wait once it lasts '
         'and lets a second signal name it' % ', '.join(sorted(LIBRARY_WAIT_LAYERS))),
    Rule('window', names(r'(wxFrame|wxFrameBase|wxDialog|wxDialogBase|wxMiniFrame|wxGenericMessageDialog|'
                         r'wxMessageDialog|wxMessageDialogBase)::(?:\1|Init|Create)\(.*',
                         r'wxMessageBox\(.*'),
         'program', TOP_LEVEL_FOLDER, (), False, 'makes a top-level window with %s',
         'make it through gui/top_level.h or gui/boxes.h, which show it under a window manager'),
    Rule('lock', names(r'pthread_mutex_(?:lock|trylock|timedlock|clocklock)', r'pthread_rwlock_\w*lock',
                       r'pthread_cond_(?:wait|timedwait|clockwait|signal|broadcast)',
                       r'std::(?:_V2::)?condition_variable(?:_any)?::\w+\(.*'),
         'program', {'common/mutex.h'}, (), False, 'locks directly with %s',
         'lock through common/mutex.h, which guarded builds check against real-time sections'),
    Rule('input', names(r'wxUIActionSimulator::.*'),
         'test', GUI_HELPERS, (), False, 'gives input directly with %s',
         'use clickWithMouse, typeKey or activate of tests/support/gui/event_loop.h, which wait until it is taken'),
    Rule('events', names(r'wxYield\(\)', r'wxSafeYield\(.*', r'\w+::Yield\(bool\)', r'\w+::ProcessPendingEvents\(\)'),
         'test', GUI_HELPERS, (), False, 'runs events directly with %s',
         'wait with runEventsUntil of tests/support/gui/event_loop.h for the thing the test checks'),
    # A sleep in a test holds its outcome on the machine's speed: only the poll helper waits, with its
    # one patience.
    Rule('sleep', names(r'nanosleep', r'clock_nanosleep', r'usleep', r'sleep', r'std::this_thread::__sleep_for\(.*',
                        r'wx(?:Milli|Micro)?Sleep\(.*'),
         'test', TEST_WAITS, (OWN_EXCEPTIONS,), False, 'sleeps with %s',
         'wait for the thing itself with fixtures::pollUntil (tests/support/polling/poll.h; a window test: '
         'runEventsUntil of tests/support/gui/event_loop.h), or name the function in %s with why its outcome holds '
         'at any speed' % OWN_EXCEPTIONS),
    # A wait on descriptors with a timeout of its own (a symbol does not show the timeout): a test reads
    # a pipe through the poll helper's readers.
    Rule('poll', names(r'(?:__)?p?poll(?:_chk)?', r'p?select', r'epoll_p?wait2?'),
         'test', TEST_WAITS, (OWN_EXCEPTIONS,), False, 'waits on descriptors with %s, whose timeout is its own',
         'read a pipe with tests/support/polling/pipe_reading.h or wait with fixtures::pollUntil; name a look that '
         'never waits (a timeout of 0) in %s with its reason' % OWN_EXCEPTIONS),
    # A test's reading of the real clock, however the clock is named (an alias, a pointer to its now, the
    # file clock, a pasted name): no outcome rests on a wall-clock time. A text check refuses what no
    # object shows, an assertion on a time measured (check-test-waits.py).
    Rule('clock', names(r'std::chrono::(?:_V2::)?(?:steady|system|high_resolution|utc|tai|gps)_clock::now\(\)',
                        r'std::(?:filesystem|chrono)::__file_clock::now\(\)', r'clock_gettime', r'gettimeofday',
                        r'time', r'timespec_get', r'ftime', r'sonnarius::(?:platform::)?(?:nowUs|nowMs|bootTimeMs|'
                        r'steadyNs|readTsc)\(\)', r'sonnarius::audio::midiClockMs\(\)',
                        r'sonnarius::snstream::streamClockMs\(\)', r'sonnarius::platform::steadyPacingClock\(\)',
                        r'sonnarius::procedure::SteadyClock::\w+\(.*',
                        r'wxGet(?:Local|UTC)Time(?:Millis|USec)?\(\)',
                        r'wxDateTime::(?:U?Now|GetTimeNow)\(\)', r'wxStopWatch::\w+\(.*'),
         'test', TEST_WAITS, (OWN_EXCEPTIONS,), False, 'reads the real clock with %s',
         'no outcome rests on a wall-clock time: give the code under test a clock the test moves, wait with '
         'fixtures::pollUntil, or name the function in %s with why its outcome holds at any speed' % OWN_EXCEPTIONS),
    Rule('delete', names(r'remove', r'unlink(?:at)?', r'rmdir',
                         r'std::(?:experimental::)?filesystem::(?:v1::)?(?:__cxx11::)?remove(?:_all)?\(.*',
                         r'wxRemoveFile\(.*', r'wxRmdir\(.*', r'wxFileName::Rmdir\(.*', r'wxDir::(?:Remove|Rmdir)\(.*'),
         'program', WRITES.LAYER, (OWN_EXCEPTIONS,), False, 'deletes with %s',
         'remove through the output layer (platform/run_files.h), which removes only what a run made or a killed '
         'run left, or name the function in %s with its reason' % OWN_EXCEPTIONS),
    Rule('cpus', names(r'std::thread::hardware_concurrency\(\)', r'get_nprocs(?:_conf)?', r'(?:__)?sysconf',
                       r'sched_getaffinity', r'pthread_getaffinity_np', r'__sched_cpucount',
                       r'wxThread::GetCPUCount\(\)'),
         'any', CPU_COUNTER, (OWN_EXCEPTIONS,), False, 'counts processors with %s',
         'count through platform/cpu_topology.h (usableProcessorCount: the processors this process may use), or '
         'name a sysconf that asks something else in %s with its reason' % OWN_EXCEPTIONS),
    Rule('lookup', names(r'dlsym', r'dlvsym', r'dlopen', r'dlmopen'),
         'any', TOOLKIT_LOOKUPS, (OWN_EXCEPTIONS,), False, 'looks a function up by name with %s',
         'call it by its name, which this check follows; the toolkit\'s own calls are looked up in gui/, or name '
         'the function in %s with its reason' % OWN_EXCEPTIONS),
    # The launcher says every line through its terminal, in its window's language and whole: a standard
    # stream or a write to one elsewhere in launcher/ says a line past it (a symbol does not say which
    # descriptor a write takes: a write to a file of its own is named with its reason).
    Rule('terminal', names(r'std::w?(?:cout|cerr|clog)', r'stdout', r'stderr', r'_IO_2_1_std(?:out|err)_',
                           r'(?:__)?v?[fd]?w?printf(?:_chk)?', r'f?puts(?:_unlocked)?', r'fputws(?:_unlocked)?',
                           r'putw?char(?:_unlocked)?', r'f?putw?c(?:_unlocked)?', r'_IO_putc', r'fwrite(?:_unlocked)?',
                           r'perror', r'psignal', r'psiginfo', r'write', r'writev', r'wx(?:V?F?Printf|Puts)\(.*',
                           r'wxMessageOutput(?:Stderr|Best)?::\w+\(.*', r'wxLogStderr::\w+\(.*'),
         TERMINAL_SCOPE, TERMINAL_OWNER, (OWN_EXCEPTIONS,), False, 'writes to a standard stream with %s',
         'say the line through the launcher\'s terminal (launcher/app/terminal.h), in its window\'s language, or '
         'name a write to a file of its own in %s with its reason' % OWN_EXCEPTIONS),
    # Every input is read and checked by the start before any sample loads, and what runs later takes the
    # texts it read: a document read once the samples load could be another file than the one checked.
    Rule('late', names(r'sonnarius::base::readDocument\(.*', r'sonnarius::platform::readTextDocument\(.*',
                       r'sonnarius::organ::(?:readOrganDocument|loadOrganProject|loadCurrentOrgan)\(.*',
                       r'sonnarius::organ::parseOrganDocumentJson\(std::filesystem::__cxx11::path const&\)',
                       r'sonnarius::program::(?:readOrganOfRun|readLogicDocument|readLogicOfRun|'
                       r'scriptedListenerFrom)\(.*', r'sonnarius::midifile::readMidiScore\(.*',
                       r'sonnarius::measure::(?:readSeriesPlan|readSeriesPiece|readScriptedAnswers)\(.*',
                       r'sonnarius::registration::(?:readSetterMarkers|readSetterProfileFile|readSetterProfileOfRun|'
                       r'readCrescendoProfileOfRun|readCombinationsProfileOfRun|readAidProfilesOfRun)\(.*',
                       r'sonnarius::settings::readPreferencesFile\(.*'),
         LATE_SOURCES, set(), (), False, 'reads a document with %s once the samples load',
         'read and check it in the start before any sample loads (player/program/organ_of_run.h, start_steps.h) '
         'and give the loading and the engine the text it read'),
]
# Not a symbol: a string the object holds, taken by code as a program's name.
TOOL_RULE = Rule('tool', None, 'any', set(), (), False, 'names JACK\'s client tool %s as a program',
                 'patch and list connections through platform/jack_client.h, whose clients are opened under a '
                 'machine-wide lock of their name; JACK\'s own tools take no such lock')
# Not a symbol: a name an object that looks functions up holds, of a function a rule refuses.
LOOKED_UP_RULE = Rule('looked-up', None, 'any', set(), (), False, 'holds the name %s beside a lookup by name',
                      'a function looked up by name is called past this check: call it by its own name where its '
                      'rule lets it be called')


class Tree:
    """The repository, its build tree and what the rules need to know of their files."""

    def __init__(self, root, build):
        self.root = os.path.realpath(root)
        self.build = os.path.realpath(build)
        self.order = folders_in_order(self.root, 'check-symbols')
        # The build folder as line tables spell it where -ffile-prefix-map maps the repository away.
        self.build_prefix = os.path.relpath(self.build, self.root) + '/' if self.inside_root(self.build) else None

    def inside_root(self, real):
        return real.startswith(self.root + os.sep)

    def in_build(self, real):
        return real == self.build or real.startswith(self.build + os.sep)

    def relative(self, real):
        """The repository path of a real path; None for the build tree's files and the system's."""
        if self.in_build(real) or not self.inside_root(real):
            return None
        return os.path.relpath(real, self.root).replace(os.sep, '/')

    def in_scope(self, scope, path):
        """Whether `path` lies where a rule of `scope` counts: 'program' (the folders of
        SONNARIUS_FOLDERS), 'test', 'any', or a tuple of folders and files."""
        if path is None:
            return False
        if isinstance(scope, tuple):
            return path.startswith(scope)
        program = any(path.startswith(folder + '/') for folder in self.order)
        if scope == 'program':
            return program
        if scope == 'test':
            return path.startswith('tests/')
        return program or path.startswith('tests/')


def allowed(rule, path):
    if isinstance(rule.allowed, (str, tuple)):
        return path.startswith(rule.allowed)
    return path in rule.allowed


class Obj:
    """A compiled object: its path and the repository sources it holds (a unity batch's several)."""

    def __init__(self, path, batch, members):
        self.path = path
        self.batch = batch  # the batch source in the build tree, or None
        self.members = members  # repository paths, in the batch's order

    def name(self, tree):
        return os.path.relpath(self.path, tree.build)


def command_words(entry):
    return list(entry['arguments']) if 'arguments' in entry else shlex.split(entry['command'])


def objects_of(tree):
    """Every object the compile commands make, with its sources; exit 2 without commands."""
    path = os.path.join(tree.build, 'compile_commands.json')
    try:
        entries = json.load(open(path, encoding='utf-8'))
    except (OSError, ValueError) as error:
        print('check-symbols: cannot read the compile commands %s (%s): build that tree first, as the asan stage '
              'of scripts/test.sh does, or name another with --build' % (path, error), file=sys.stderr)
        sys.exit(2)
    found = []
    for entry in entries:
        directory = entry.get('directory', tree.build)
        words = command_words(entry)
        output = next((words[i + 1] for i, w in enumerate(words[:-1]) if w == '-o'), None)
        if output is None:
            continue
        source = os.path.realpath(os.path.join(directory, entry['file']))
        batch, members = None, [source]
        if tree.in_build(source) and os.path.isfile(source):
            # A unity batch: a source of the build tree that only includes sources.
            text = open(source, encoding='utf-8', errors='replace').read()
            included = re.findall(r'^\s*#\s*include\s+"([^"]+)"', text, re.M)
            if included and all(p.endswith(('.c', '.cc', '.cpp', '.cxx')) for p in included):
                batch = source
                members = [os.path.realpath(os.path.join(os.path.dirname(source), p)) for p in included]
        relative = [tree.relative(m) for m in members]
        found.append(Obj(os.path.normpath(os.path.join(directory, output)), batch, [m for m in relative if m]))
    return found


def run(words):
    result = subprocess.run(words, capture_output=True, text=True, errors='replace')
    if result.returncode != 0:
        raise RuntimeError('%s failed: %s' % (' '.join(words[:3]), result.stderr.strip()[-2000:]))
    return result.stdout


def referenced_symbols(path):
    """The symbols an object may call or use (mangled): those it does not define, and its global
    functions, which a source of a unity batch calls in another source of the same batch."""
    return Elf(path).referable()


def demangled(symbols):
    ordered = sorted(symbols)
    if not ordered:
        return {}
    lines = subprocess.run(['c++filt'], input='\n'.join(ordered) + '\n', capture_output=True, text=True).stdout
    return dict(zip(ordered, lines.splitlines()))


Relocation = collections.namedtuple('Relocation', 'section offset type symbol addend')
# The relocations whose target lies 4 bytes past the field they fill (a call's or a load's displacement).
PC_RELATIVE = (2, 4)  # R_X86_64_PC32, R_X86_64_PLT32


class Elf:
    """What the check reads of a relocatable ELF object (64-bit, little-endian): its sections, its
    symbols and the relocations of its code and data that name them."""

    def __init__(self, path):
        with open(path, 'rb') as f:
            # Mapped: only the pages of the parts read come from the disk.
            self.data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
        data = self.data
        if data[:4] != b'\x7fELF' or data[4] != 2 or data[5] != 1:
            raise RuntimeError('%s is no 64-bit little-endian ELF object' % path)
        shoff, = struct.unpack_from('<Q', data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from('<HHH', data, 0x3a)
        # (name, type, flags, addr, offset, size, link, info, align, entsize)
        self.sections = [struct.unpack_from('<IIQQQQIIQQ', data, shoff + i * shentsize) for i in range(shnum)]
        names = self.sections[shstrndx]
        self.names = [self.text_at(names[4] + s[0]) for s in self.sections]
        self._symbols = None
        self._by_offset = None
        self._strtab = 0

    def text_at(self, at):
        return self.data[at:self.data.find(b'\0', at)].decode('utf-8', 'replace')

    def contents(self, index):
        section = self.sections[index]
        return self.data[section[4]:section[4] + section[5]]

    def symbols(self):
        """[(name offset, info, section index, value)] of the symbol table."""
        if self._symbols is None:
            self._symbols = []
            for section in self.sections:
                if section[1] == 2:  # SHT_SYMTAB
                    self._strtab = self.sections[section[6]][4]
                    self._symbols = [(name, info, shndx, value) for name, info, _, shndx, value, _ in
                                     struct.iter_unpack('<IBBHQQ', self.data[section[4]:section[4] + section[5]])]
        return self._symbols

    def referable(self):
        """The names of the symbols the object uses without defining them, and of the global functions
        it defines (STB_GLOBAL, STT_FUNC): a call of one inside the object is a relocation as well."""
        return {self.text_at(self._strtab + name) for name, info, shndx, _ in self.symbols()
                if name and (shndx == 0 or info == 0x12)}

    def indices(self, names):
        """{symbol index: name} of the symbols called one of `names`."""
        if self._by_offset is None:
            self._by_offset = collections.defaultdict(list)
            for index, (name, *_) in enumerate(self.symbols()):
                self._by_offset[name].append(index)
        by_offset = self._by_offset
        strtab = self.sections[next(i for i, s in enumerate(self.sections) if s[4] == self._strtab)] \
            if self._strtab else None
        found = {}
        if strtab is None:
            return found
        table = self.data[strtab[4]:strtab[4] + strtab[5]]
        for name in names:
            wanted = name.encode() + b'\0'
            at = table.find(wanted)
            while at >= 0:
                for index in by_offset.get(at, ()):
                    found[index] = name
                at = table.find(wanted, at + 1)
        return found

    def relocations(self, indices):
        """The Relocations (not of debug information) that name a symbol of `indices` ({index: name})."""
        found = []
        for section in self.sections:
            if section[1] != 4:  # SHT_RELA
                continue
            target = self.names[section[7]]
            if target.startswith('.debug'):
                continue
            for offset, info, addend in struct.iter_unpack('<QQq', self.data[section[4]:section[4] + section[5]]):
                name = indices.get(info >> 32)
                if name is not None:
                    found.append(Relocation(target, offset, info & 0xffffffff, name, addend))
        return found

    def read_only_places(self):
        """{symbol index: (section name, offset)} of the symbols that stand for a place in read-only
        data: the sections' own symbols and the compiler's local labels there (.LC0 ...)."""
        found = {}
        for index, (_, info, shndx, value) in enumerate(self.symbols()):
            if 0 < shndx < len(self.sections) and self.names[shndx].startswith('.rodata') and info >> 4 == 0:
                found[index] = (self.names[shndx], value)
        return found


# A function's own code section: .text.<mangled name>, its cold part in .text.unlikely.<name>.
OWN_SECTION = re.compile(r'^\.text\.(?:unlikely\.|hot\.|startup\.|exit\.)?(_Z\w+)$')
ADDRESS = re.compile(r'^0x[0-9a-f]+$')
LOCATION = re.compile(r'^(.*):(\d+|\?)(?: \(discriminator \d+\))?$')


class Frame(collections.namedtuple('Frame', 'path line')):
    """One frame of a call's inline chain: its repository path (None: the system's or the build
    tree's) and line."""


def chains(tree, obj, section, offsets):
    """The inline chain of each offset of `section`, innermost frame first."""
    words = ['addr2line', '-e', obj.path, '-j', section, '-i', '-a'] + ['0x%x' % o for o in offsets]
    found = []
    for line in run(words).splitlines():
        if ADDRESS.match(line):
            found.append([])
        elif found:
            found[-1].append(line)
    result = []
    for raw in found:
        frames = []
        for where in raw:
            match = LOCATION.match(where)
            if not match or match.group(1) == '??' or match.group(2) == '?':
                continue
            frames.append(Frame(resolve(tree, obj, match.group(1)), int(match.group(2))))
        result.append(frames)
    return result


def resolve(tree, obj, written):
    """The repository path of a file a line table names, or None for the system's."""
    candidates = []
    if os.path.isabs(written):
        candidates.append(written)
    else:
        candidates.append(os.path.join(tree.root, written))
        if tree.build_prefix and written.startswith(tree.build_prefix):
            rest = written[len(tree.build_prefix):]
            candidates += [os.path.join(tree.root, rest), os.path.join(tree.build, rest)]
        candidates.append(os.path.join(tree.build, written))
    for candidate in candidates:
        if os.path.exists(candidate):
            real = os.path.realpath(candidate)
            if obj.batch is not None and real == obj.batch:
                # The batch holds only includes: binutils names the first file of a batch's DWARF 5
                # line table by the batch itself.
                return obj.members[0] if obj.members else None
            return tree.relative(real)
    return None


Place = collections.namedtuple('Place', 'rule symbol path line through obj')


class Analysis:
    """The places of one object's calls of the rules' symbols, and of its strings that name JACK's
    tools. Inline chains of a function's own section are shared between objects (`cache`)."""

    def __init__(self, tree, obj, cache):
        self.tree = tree
        self.obj = obj
        self.cache = cache
        self.elf = Elf(obj.path)

    def chains(self, section, offsets):
        key = (section, tuple(offsets)) if OWN_SECTION.match(section) else None
        if key is not None and key in self.cache:
            return self.cache[key]
        found = chains(self.tree, self.obj, section, offsets)
        if key is not None:
            self.cache[key] = found
        return found

    def no_line(self, kind, symbol, through):
        return Place(kind, through or symbol, None, 0, symbol if through else None, self.obj)

    def calls(self, wanted):
        """A Place for each call of `wanted` ({rule kind: set of symbols}), its path None where the
        object holds no line for it."""
        places = []
        rules = {rule.kind: rule for rule in RULES}
        # (rule kind, the symbol called, the symbol of ours reached through or None, depth)
        work = [(kind, symbol, None, 0) for kind, found in sorted(wanted.items()) for symbol in sorted(found)]
        seen = set()
        while work:
            requests = collections.defaultdict(list)
            round_ = collections.defaultdict(list)
            for kind, symbol, through, depth in work:
                if (kind, symbol) not in seen:
                    seen.add((kind, symbol))
                    round_[symbol].append((kind, through, depth))
            for relocation in self.elf.relocations(self.elf.indices(round_)) if round_ else ():
                for kind, through, depth in round_[relocation.symbol]:
                    if relocation.section.startswith('.text'):
                        requests[relocation.section].append((relocation.offset, kind, relocation.symbol, through,
                                                             depth))
                    else:
                        places.append(self.no_line(kind, relocation.symbol, through))
            work = []
            for section, sites in sorted(requests.items()):
                offsets = sorted({offset for offset, *_ in sites})
                frames_at = dict(zip(offsets, self.chains(section, offsets)))
                for offset, kind, symbol, through, depth in sites:
                    frames = frames_at.get(offset, [])
                    ours = [f for f in frames if f.path is not None]
                    if not frames:
                        places.append(self.no_line(kind, symbol, through))
                    elif rules[kind].direct:
                        if frames[0].path is not None:
                            places.append(Place(kind, symbol, frames[0].path, frames[0].line, None, self.obj))
                    elif ours:
                        places.append(Place(kind, through or symbol, ours[0].path, ours[0].line,
                                            symbol if through else None, self.obj))
                    else:
                        # Written in a system header: what our code calls is the function holding it.
                        own = OWN_SECTION.match(section)
                        if own and depth < 8:
                            work.append((kind, own.group(1), through or symbol, depth + 1))
                        else:
                            places.append(self.no_line(kind, symbol, through))
        return places

    def strings(self, found, kind='tool'):
        """A Place of `kind` for each use of a string of `found` ({(section, start, end): name}): by the
        code that takes it, or, taken only by data (a table of names), with no line. A string nothing
        points at (inside an embedded file) is none."""
        places_of = self.elf.read_only_places()
        requests, by_data = collections.defaultdict(list), set()
        for relocation in self.elf.relocations({index: str(index) for index in places_of}):
            section, base = places_of[int(relocation.symbol)]
            target = base + relocation.addend + (4 if relocation.type in PC_RELATIVE else 0)
            for (in_section, start, end), tool in found.items():
                if section != in_section or not start <= target < end:
                    continue
                if relocation.section.startswith('.text'):
                    requests[relocation.section].append((relocation.offset, tool))
                else:
                    by_data.add(tool)
        places = []
        for section, sites in sorted(requests.items()):
            offsets = sorted({offset for offset, _ in sites})
            frames_at = dict(zip(offsets, self.chains(section, offsets)))
            for offset, tool in sites:
                ours = [f for f in frames_at.get(offset, []) if f.path is not None]
                places.append(Place(kind, tool, ours[0].path if ours else None, ours[0].line if ours else 0, None,
                                    self.obj))
        taken = {place.symbol for place in places}
        places += [Place(kind, tool, None, 0, None, self.obj) for tool in sorted(by_data - taken)]
        return places


class Bodies:
    """The lines of the functions the exceptions name, read from their sources once."""

    def __init__(self, root):
        self.root = root
        self.found = {}

    def holds(self, path, function, line):
        key = (path, function)
        if key not in self.found:
            try:
                code, _ = code_texts(open(os.path.join(self.root, path), encoding='utf-8', errors='replace').read())
            except OSError:
                code = ''
            self.found[key] = function_bodies(code, function)
        return any(first <= line <= last for first, last in self.found[key])


def has_line_tables(path):
    return '.debug_line' in Elf(path).names


def jack_tool_strings(path):
    """{(section, start, end): tool} of the strings of an object's read-only data that name one of
    JACK's client tools as a program ("jack_lsp", "/usr/bin/jack_connect")."""
    found = {}
    elf = Elf(path)
    for index, name in enumerate(elf.names):
        if elf.sections[index][1] != 1 or not name.startswith('.rodata'):  # SHT_PROGBITS
            continue
        data = elf.contents(index)
        for match in JACK_TOOL_STRING.finditer(data):
            before = data[match.start() - 1:match.start()]
            if before in (b'', b'\0', b'/'):
                start = data.rfind(b'\0', 0, match.start()) + 1
                found[(name, start, match.end())] = match.group(1).decode()
    return found


# A C function's name, as a lookup by name takes it.
C_NAME = re.compile(rb'[A-Za-z_][A-Za-z0-9_]*')


def refused_names(path):
    """{(section, start, end): name} of the strings of an object's read-only data that name, whole, a
    function a rule refuses ("open", "remove", "sysconf"): what a lookup by name would call."""
    found = {}
    elf = Elf(path)
    for index, name in enumerate(elf.names):
        if elf.sections[index][1] != 1 or not name.startswith('.rodata'):  # SHT_PROGBITS
            continue
        data = elf.contents(index)
        start = 0
        while start < len(data):
            end = data.find(b'\0', start)
            if end < 0:
                break
            text = data[start:end]
            if C_NAME.fullmatch(text) and any(rule.symbols.match(text.decode()) for rule in RULES):
                found[(name, start, end + 1)] = text.decode()
            start = end + 1
    return found


def violations(root, build=None, jobs=1, listing=None, figures=None):
    """The faults, each a line. `listing` (a list), when given, gets a line for every call that a layer
    or an exception lets pass; `figures` (a dict) the objects read and left out."""
    tree = Tree(root, build or os.path.join(root, 'build', 'asan'))
    exceptions = {path: read_exceptions(tree.root, path, kinds)
                  for path, kinds in ((WRITES.EXCEPTIONS, WRITES.KINDS), (READS.EXCEPTIONS, READS.KINDS),
                                      (OWN_EXCEPTIONS, OWN_KINDS))}
    objects = objects_of(tree)
    built = [o for o in objects if os.path.isfile(o.path)]
    if figures is not None:
        figures.update(objects=len(built), unbuilt=len(objects) - len(built), analysed=0)
    if not built:
        print('check-symbols: no object of %s is built: build the tree first' % tree.build, file=sys.stderr)
        sys.exit(2)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        symbols = dict(zip([o.path for o in built], pool.map(referenced_symbols, [o.path for o in built])))
    names_of = demangled(set().union(*symbols.values()))
    kinds_of = {}
    for symbol, name in names_of.items():
        kinds = [rule.kind for rule in RULES if rule.symbols.match(name)]
        if kinds:
            kinds_of[symbol] = kinds
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        strings = dict(zip([o.path for o in built], pool.map(jack_tool_strings, [o.path for o in built])))
    rules = {rule.kind: rule for rule in RULES}
    # A source compiled again without line tables (a test's own copy of a program's unit) is checked
    # where it is compiled with them.
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        with_lines = dict(zip([o.path for o in built], pool.map(has_line_tables, [o.path for o in built])))
    if not any(with_lines.values()):
        print('check-symbols: no object of %s keeps line tables (-g1 or more): check a tree built with them, as the '
              'sanitizer tree is' % tree.build, file=sys.stderr)
        sys.exit(2)
    lined = {m for o in built if with_lines[o.path] for m in o.members}
    built = [o for o in built if with_lines[o.path] or not o.members or not set(o.members) <= lined]
    todo = []
    for obj in built:
        wanted = collections.defaultdict(set)
        for symbol in symbols.get(obj.path, ()):
            for kind in kinds_of.get(symbol, ()):
                if any(tree.in_scope(rules[kind].scope, m) for m in obj.members):
                    wanted[kind].add(symbol)
        ours = any(tree.in_scope('any', m) for m in obj.members)
        tools = strings[obj.path] if ours else {}
        # What an object that looks functions up by name holds of a refused function's name.
        looked_up = refused_names(obj.path) if ours and any(s in LOOKUP_SYMBOLS for s in symbols.get(obj.path, ())) \
            else {}
        if wanted or tools or looked_up:
            todo.append((obj, wanted, tools, looked_up))
    if figures is not None:
        figures['analysed'] = len(todo)
    cache = {}

    def one(item):
        obj, wanted, tools, looked_up = item
        analysis = Analysis(tree, obj, cache)
        return analysis.calls(wanted) + (analysis.strings(tools) if tools else []) + \
            (analysis.strings(looked_up, 'looked-up') if looked_up else [])

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        places = [p for found in pool.map(one, todo) for p in found]

    names_of.update(demangled({p.through for p in places if p.through and p.through not in names_of}))
    rules['tool'] = TOOL_RULE
    rules['looked-up'] = LOOKED_UP_RULE
    bodies = Bodies(tree.root)
    faults, used, reported = [], set(), set()
    for place in places:
        rule = rules[place.rule]
        shown = names_of.get(place.symbol, place.symbol) if place.rule not in ('tool', 'looked-up') \
            else '"%s"' % place.symbol
        via = ' through %s' % names_of.get(place.through, place.through) if place.through else ''
        what = rule.what % (shown + via)
        if place.path is None:
            # No line: every source the object holds that the rule covers answers for it.
            for member in place.obj.members:
                if not tree.in_scope(rule.scope, member) or allowed(rule, member):
                    continue
                named = [(path, e) for path in rule.lists for e in exceptions[path]
                         if e.path == member and e.kind == rule.kind]
                if named:
                    used.update((path, e.line) for path, e in named)
                    continue
                fault = '%s (the object %s, which holds no line for it) %s: %s' % (
                    member, place.obj.name(tree), what, rule.advice)
                if fault not in reported:
                    reported.add(fault)
                    faults.append(fault)
            continue
        if not tree.in_scope(rule.scope, place.path):
            continue
        where = '%s:%d' % (place.path, place.line)
        if allowed(rule, place.path):
            if listing is not None:
                listing.append('%s: %s: its layer' % (where, what))
            continue
        named = [(path, e) for path in rule.lists for e in exceptions[path]
                 if e.path == place.path and e.kind == rule.kind and
                 any(bodies.holds(e.path, f, place.line) for f in e.functions)]
        if named:
            for path, e in named:
                used.add((path, e.line))
            if listing is not None:
                listing.append('%s: %s: %s' % (where, what, named[0][1].reason))
            continue
        fault = '%s %s: %s' % (where, what, rule.advice)
        if fault not in reported:
            reported.add(fault)
            faults.append(fault)
    for e in exceptions[OWN_EXCEPTIONS]:
        if (OWN_EXCEPTIONS, e.line) not in used:
            faults.append('%s:%d: %s:%s %s names no call the objects make any more: remove the line' %
                          (OWN_EXCEPTIONS, e.line, e.path, ','.join(e.functions), e.kind))
    return sorted(faults)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('root', nargs='?', default=os.path.join(SCRIPTS, '..'),
                        help='the repository (default: the one holding this script)')
    parser.add_argument('--build', help='a built tree with compile_commands.json (default: ROOT/build/asan)')
    parser.add_argument('--jobs', type=int, default=len(os.sched_getaffinity(0)),
                        help='objects read at once (default: the processors this process may use)')
    parser.add_argument('--list', action='store_true', help='print every call a layer or an exception lets pass')
    args = parser.parse_args()
    if args.jobs < 1:
        parser.error('--jobs must be at least 1, not %d' % args.jobs)
    started = time.monotonic()
    listing = [] if args.list else None
    figures = {}
    try:
        bad = violations(args.root, args.build, args.jobs, listing, figures)
    except RuntimeError as error:
        print('check-symbols: %s' % error, file=sys.stderr)
        return 1
    for line in sorted(set(listing or ())):
        print(line)
    print('check-symbols: %d objects (%d not built, left out), %d read for their calls, %.1f s' %
          (figures['objects'], figures['unbuilt'], figures['analysed'], time.monotonic() - started))
    for line in bad:
        print('check-symbols: ' + line, file=sys.stderr)
    if bad:
        print('check-symbols: %d call(s) outside the layers that may make them' % len(bad), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
