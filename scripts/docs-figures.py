#!/usr/bin/env python3
"""Measures every figure the docs quote about the demo organ and the programs, writes them into the
docs and makes the main window's screenshot again, so that a change to the demo organ is one
command away from true docs.

    scripts/docs-figures.py [--runs N] [--quick-load-test] [--jack-cpus LIST] [--launcher-cpus LIST]
                            [--no-build] [--keep]

Run it from a clone after the set-up command (bash scripts/demo.sh), on as quiet a machine as you
have, e.g. `taskset -c 4-7 scripts/docs-figures.py`: every program it starts inherits the
processors it is given. TEST_JOBS sets the build's parallelism (default: those processors).

Writes docs/figures.md (every figure with its command, the time it was measured and the machine's
load averages, as `uptime` gives them, before and after it; the commit measured and whether the
tree had changes; the page's last part, CI's runs, is kept by hand and kept as it stands), the figures that README.md and docs/*.md quote between <!--fig:NAME--> and
<!--/fig--> marks, and docs/player-main-window.png: each file whole or not at all, and none of
them unless every figure was measured. It builds the programs it runs in the Release tree
scripts/test.sh compiles (build/release), then measures:

  organ      the demo organ (`sntool make-organ`): manuals, ranks, pipes, tremulant recordings,
             samples and their size on disk, the length of demo.mid
  memory     the player's memory on the demo organ in each loading form the docs name (N runs
             each): at the end of loading and its peak; whether it plays within 1 GiB of
             address space (ulimit -v 1048576)
  render     `sntool render` of demo.mid with one and four render workers, against real time
  launcher   the simulated load test, start to exit (under Xvfb); with --quick-load-test also a
             real `--quick` load test at 1,024 frames on a JACK dummy server (ten minutes or
             more), its server on --jack-cpus and the launcher and its player on --launcher-cpus
  bench      bench_render: ns per held voice frame (recordings in cache and each voice's own),
             and the wall time per voice frame over 1, 2, 4 and 8 render workers
  fuzz       the libFuzzer harnesses in fuzz/
  window     docs/player-main-window.png: the player's main window on the demo organ while it
             plays demo.mid, every stop drawn (under Xvfb)

It takes half an hour or more on a busy machine. Progress goes to standard error; the files
written are named on standard output at the end. Exit 0 when every figure was measured and
written, 1 when one could not be (naming it; the docs are left as they were), 2 for a malformed
command line.
"""
import argparse
import datetime
import glob
import json
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import textwrap
import time
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
# Where figures.md's part that this script does not measure begins (CI's runs, kept by hand): the
# page is written up to it and keeps the rest as it stands.
KEPT = '<!-- CI runs: kept by hand, not measured by scripts/docs-figures.py, which keeps this part as it stands. -->'
KEY = '000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'  # a test key for the container forms
PROGRAMS = ['sntool', 'SonnariusPerfHost', 'SonnariusPerfTest', 'bench_render']
MARK = re.compile(r'<!--fig:([a-z0-9-]+)-->(.*?)<!--/fig-->')
# The names of the figures the other pages may quote (checked before measuring, so that a mark
# this script does not fill is found at once).
QUOTABLE = {'organ-ranks', 'organ-pipe-ranks', 'organ-wavs', 'organ-size', 'organ-music', 'mem-ulimit',
            'render-1', 'render-4', 'simulated', 'bench-held', 'bench-held-voices', 'bench-distinct',
            'bench-distinct-voices', 'bench-workers', 'bench-workers-gain', 'bench-processors', 'fuzz-harnesses'} | {
    'mem-%s-%s' % (form, what) for form in ('stream', 'whole', 'coded', 'plain', 'plain-warm', 'long', 'long-nopin')
    for what in ('loaded', 'pinned', 'peak')}
# The player's texts of the toolkit (file dialogs, stock buttons) in English; its own headings have
# no other language.
ENGLISH = {'LANG': 'C.UTF-8', 'LC_ALL': 'C.UTF-8', 'LANGUAGE': 'en'}


class Failed(Exception):
    pass


def say(text):
    print('docs-figures: ' + text, file=sys.stderr, flush=True)


def load():
    """The load averages over 1, 5 and 15 minutes, as `uptime` prints them."""
    with open('/proc/loadavg') as f:
        return '/'.join(f.read().split()[:3])


def now():
    return datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%d %H:%M UTC')


def processors():
    return sorted(os.sched_getaffinity(0))


def cpu_list(cpus):
    """'4-7' or '0,2,5' for a list of processor numbers."""
    runs, out = [], []
    for c in cpus:
        if runs and c == runs[-1][1] + 1:
            runs[-1][1] = c
        else:
            runs.append([c, c])
    for low, high in runs:
        out.append(str(low) if low == high else '%d-%d' % (low, high))
    return ','.join(out)


def run(args, what, cwd=None, env=None, timeout=None, binary=False):
    """Runs a command; its output: standard output and error together as text, or (`binary`)
    standard output alone as bytes."""
    try:
        result = subprocess.run(args, cwd=cwd, env=env, timeout=timeout, text=not binary, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE if binary else subprocess.STDOUT)
    except subprocess.TimeoutExpired:
        raise Failed('%s did not end within %d s: %s' % (what, timeout, ' '.join(args)))
    except OSError as e:
        raise Failed('%s could not start: %s: %s' % (what, args[0], e.strerror))
    if result.returncode != 0:
        said = result.stderr.decode(errors='replace') if binary else result.stdout
        raise Failed('%s failed (exit %d): %s\n%s' % (what, result.returncode, ' '.join(args), said[-3000:]))
    return result.stdout


class Places:
    """The work folders as the docs show them: DIR for the organ a command reads, WORK for the
    script's other files, build/... relative to the repository."""

    def __init__(self, work):
        self.work = work

    def shown(self, args, organ=None):
        words = []
        for a in args:
            if organ:
                a = a.replace(organ, 'DIR')
            a = a.replace(self.work, 'WORK').replace(ROOT + '/', '')
            words.append(a if re.fullmatch(r'[A-Za-z0-9_./:=,+%-]*', a) else "'%s'" % a)
        return ' '.join(words)


class Figures:
    """What the page will hold (sections of rows, each with its command, time and load) and the
    values the other pages quote by name."""

    def __init__(self):
        self.sections = []
        self.values = {}

    def section(self, title, anchor, intro):
        self.sections.append({'title': title, 'anchor': anchor, 'intro': intro, 'rows': [], 'notes': []})

    def row(self, figure, value, command, m):
        self.sections[-1]['rows'].append((figure, value, command, m.when, m.loads))

    def note(self, text):
        self.sections[-1]['notes'].append(text)

    def quote(self, name, text):
        """A value the other pages quote between <!--fig:name--> and <!--/fig-->; returns it."""
        assert name in QUOTABLE, name
        self.values[name] = text
        return text


class Measured:
    """Time and load around one measurement."""

    def __enter__(self):
        self.when = now()
        self.before = load()
        self.start = time.monotonic()
        return self

    def __exit__(self, *exc):
        self.seconds = time.monotonic() - self.start
        self.after = load()
        self.loads = '%s → %s' % (self.before, self.after)
        return False


def grouped(value, digits=0):
    return '{:,.{}f}'.format(value, digits)


def spread(values, unit='', digits=0):
    """'a' or 'a–b' over the runs, with thousands separated."""
    low, high = grouped(min(values), digits), grouped(max(values), digits)
    return (low if low == high else low + '–' + high) + unit


# ---------------------------------------------------------------------------------------------------
# The demo organ

def organ_figures(figures, places, build, work):
    sntool = os.path.join(build, 'tools', 'sntool')
    demo = os.path.join(work, 'demo-organ')
    command = [sntool, 'make-organ', demo]
    say('the demo organ (a minute or two): ' + places.shown(command, demo))
    with Measured() as m:
        run(command, 'make-organ')
    counts = {}
    for line in run([sntool, 'organ', os.path.join(demo, 'organ.json')], 'sntool organ').splitlines():
        name, _, value = line.partition(': ')
        if value.strip().isdigit():
            counts[name.strip()] = int(value)
    with open(os.path.join(demo, 'organ.json'), encoding='utf-8') as f:
        document = json.load(f)
    ranks = document.get('ranks', [])
    percussive = [r for r in ranks if r.get('percussive')]
    # The tremulant's layers: the main recording and the release again with the tremulant running.
    tremulant = [r for r in ranks if any('Tr' in layer for p in r.get('pipes', []) for layer in p.get('layers', {}))]
    tremulant_pipes = sum(len(r.get('pipes', [])) for r in tremulant)
    files, size = 0, 0
    for folder, _, names in os.walk(demo):
        for name in names:
            files += name.lower().endswith('.wav')
            size += os.path.getsize(os.path.join(folder, name))
    frames = [int(line.split()[0]) for line in
              run([sntool, 'smf', os.path.join(demo, 'demo.mid')], 'sntool smf').splitlines() if line.strip()]
    if not frames or not ranks:
        raise Failed('the demo organ in %s has no ranks or demo.mid no events' % demo)
    music = max(frames) / 48000.0
    figures.section('The demo organ', 'the-demo-organ',
                    'What `sntool make-organ DIR` writes (its defaults: 48 kHz, main recordings of 0.25 s).')
    cmd = places.shown(command, demo) + '; ' + places.shown([sntool, 'organ', demo + '/organ.json'], demo)
    rank_count = counts.get('ranks', len(ranks))
    figures.quote('organ-ranks', str(rank_count))
    figures.quote('organ-pipe-ranks', str(rank_count - len(percussive)))
    figures.row('manuals, divisions, perspectives', '%d, %d, %d' % (
        counts.get('manuals', 0), counts.get('divisions', 0), counts.get('perspectives', 0)), cmd, m)
    figures.row('ranks (of them struck and damped)', '%d (%d: %s)' % (
        rank_count, len(percussive), ', '.join(r['name'] for r in percussive) or 'none'), cmd, m)
    figures.row('ranks with tremulant recordings (their pipes)', '%d: %s (%d)' % (
        len(tremulant), ', '.join(r['name'] for r in tremulant), tremulant_pipes), cmd + ' (`organ.json`\'s layers)', m)
    figures.row('pipes, stops, couplers', '%s, %d, %d' % (grouped(counts.get('pipes', 0)), counts.get('stops', 0),
                                                           counts.get('couplers', 0)), cmd, m)
    figures.row('WAV files', figures.quote('organ-wavs', grouped(files)), places.shown(command, demo), m)
    figures.row('size on disk', figures.quote('organ-size', grouped(size / 1e6) + ' MB'),
                places.shown(command, demo) + '; the folder\'s bytes', m)
    figures.row('demo.mid: music (its last key let go)', figures.quote('organ-music', '%.1f s' % music),
                places.shown([sntool, 'smf', demo + '/demo.mid'], demo) + ' (last frame / 48,000)', m)
    figures.row('time to write it', '%.0f s' % m.seconds, places.shown(command, demo), m)
    return demo


# ---------------------------------------------------------------------------------------------------
# The player's memory

def player_env(work):
    env = dict(os.environ)
    env.pop('DISPLAY', None)
    env.pop('WAYLAND_DISPLAY', None)
    env['XDG_CONFIG_HOME'] = os.path.join(work, 'config')  # no stored preferences of this user
    env.pop('APPDATA', None)
    env['SONNARIUS_SAMPLE_KEY'] = KEY
    env.update(ENGLISH)
    return env


def player_args(build, organ, extra):
    return [os.path.join(build, 'player', 'program', 'SonnariusPerfHost'), organ, '-1', 'wasapi', '0', 'midionly',
            '1', 'mainstream', 'organjson=' + organ + '/organ.json', 'logicjson=' + organ + '/logic.json'] + extra + [
        'refstops=100', 'midimap=1:2,2:3,3:1', 'midibench=' + organ + '/demo.mid', 'midiend=2',
        'audiodevice=file:FILE=out.raw,FORMAT=raw', 'wasapimode=exclusive']


def player_run(args, folder, env, address_space=None):
    """Runs the player in `folder`: (exit status, the process's peak resident set in MiB)."""
    os.makedirs(folder, exist_ok=True)
    limit = None
    if address_space is not None:
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
    with open(os.path.join(folder, 'output.txt'), 'w') as out:
        try:
            child = subprocess.Popen(args, cwd=folder, env=env, stdout=out, stderr=subprocess.STDOUT, preexec_fn=limit)
        except OSError as e:
            raise Failed('the player could not start: %s: %s' % (args[0], e.strerror))
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)  # reaped here; Popen must not wait again
    return child.returncode, usage.ru_maxrss / 1024.0


def memory_run(build, organ, extra, folder, env):
    """One run of 2 s of demo.mid: (MiB at the end of loading, pinned chunk MiB or None, peak MiB)."""
    status, peak = player_run(player_args(build, organ, extra), folder, env)
    if status != 0:
        raise Failed('the player ended with %d in %s (its output.txt and start log say why)' % (status, folder))
    with open(os.path.join(folder, 'SonnariusStartup_v132.csv')) as f:
        header, values = f.read().splitlines()[:2]
    table = dict(zip(header.split(','), values.split(',')))
    loaded = float(table['startup_working_set_mib'])
    pinned = None
    with open(os.path.join(folder, 'SonnariusStart_v140.log'), encoding='utf-8', errors='replace') as f:
        found = re.search(r'chunk streaming: .*? pinned MiB ([0-9.]+)', f.read())
    if found:
        pinned = float(found.group(1))
    return loaded, pinned, peak


MEMORY_FORMS = [
    # name, title, organ folder, the options after logicjson=
    ('stream', 'container, `streammode=4 streambudget=64`', 'container',
     ['container=DIR/organ.snorg', 'streammode=4', 'streambudget=64']),
    ('whole', 'container, entries held whole (the automatic mode 0 here)', 'container', ['container=DIR/organ.snorg']),
    ('coded', 'container, held whole as coded (`residentsnc2=1`)', 'container',
     ['container=DIR/organ.snorg', 'residentsnc2=1']),
    ('plain', 'plain WAV organ (`mainstream`)', 'demo', []),
    ('long', 'container of 8 s recordings (`--seconds 8`), `streammode=4 streambudget=64`', 'long',
     ['container=DIR/organ.snorg', 'streammode=4', 'streambudget=64']),
    ('long-nopin', 'the same with `streampinloops=0`', 'long',
     ['container=DIR/organ.snorg', 'streammode=4', 'streambudget=64', 'streampinloops=0']),
]


def memory_figures(figures, places, build, work, demo, runs, env):
    sntool = os.path.join(build, 'tools', 'sntool')
    organs = {'demo': demo, 'container': os.path.join(work, 'demo-container'),
              'long': os.path.join(work, 'demo-container-8s')}
    made = []
    for name, extra in (('container', []), ('long', ['--seconds', '8'])):
        command = [sntool, 'make-organ', organs[name]] + extra + ['--form', 'container', '--key', 'K']
        say('the container form (minutes): ' + places.shown(command, organs[name]))
        with Measured() as m:
            run(command[:-1] + [KEY], 'make-organ --form container')
        made.append((name, command, m))
    figures.section(
        'The player\'s memory on the demo organ', 'memory',
        'The player playing the first 2 s of `demo.mid` on the demo organ (DIR: `make-organ DIR`, or `make-organ '
        'DIR --form container --key K` for the container, `--seconds 8 --form container --key K` for the one of 8 s '
        'recordings, the key K given in `SONNARIUS_SAMPLE_KEY`), %d run%s of each form, the range over them. '
        'Each is a cold start (no start-up cache) but the warm one. "End of loading" is the start-up table\'s `startup_working_set_mib` (with the pinned chunks of the start '
        'log\'s "chunk streaming: … pinned MiB" line), "peak" the process\'s largest resident set over the run (its '
        '`ru_maxrss`, as `/usr/bin/time -f %%M` gives it). The command, in a fresh folder: `%s`, FORM as below.'
        % (runs, '' if runs == 1 else 's', places.shown(player_args(build, 'DIR', ['FORM']))))
    for name, command, m in made:
        figures.row('writing the %s' % ('container' if name == 'container' else 'container of 8 s recordings'),
                    '%.0f s' % m.seconds, places.shown(command, organs[name]), m)
    forms = list(MEMORY_FORMS)
    # A warm start reads the start-up cache the cold one wrote and ends loading smaller.
    forms.insert([f[0] for f in forms].index('plain') + 1,
                 ('plain-warm', 'plain WAV organ (`mainstream`), warm: its start-up cache written by a start before',
                  'demo', []))
    for name, title, organ, extra in forms:
        folder = organs[organ]
        options = [e.replace('DIR', folder) for e in extra]
        loaded, pinned, peaks = [], [], []
        with Measured() as m:
            for n in range(runs):
                say('memory: %s, run %d of %d' % (title, n + 1, runs))
                # Every run is a cold start (a start-up cache folder of its own) but the warm
                # form's, which starts once to fill its cache before the run measured.
                run_env = dict(env)
                run_env['XDG_CACHE_HOME'] = os.path.join(work, 'memory', 'cache-%s-%d' % (name, n))
                if name == 'plain-warm':
                    memory_run(build, folder, options, os.path.join(work, 'memory', '%s-%d-first' % (name, n)), run_env)
                a, p, top = memory_run(build, folder, options, os.path.join(work, 'memory', '%s-%d' % (name, n)),
                                       run_env)
                loaded.append(a)
                peaks.append(top)
                if p is not None:
                    pinned.append(p)
        value = 'end of loading ' + figures.quote('mem-%s-loaded' % name, spread(loaded, ' MiB'))
        if pinned:
            value += ' (' + figures.quote('mem-%s-pinned' % name, spread(
                pinned, ' MiB', 1 if max(pinned) < 100 else 0)) + ' of it pinned chunks)'
        value += ', peak ' + figures.quote('mem-%s-peak' % name, spread(peaks, ' MiB'))
        figures.row(title, value, 'FORM: `%s`' % (' '.join(extra) or '(none)'), m)

    say('memory: the plain organ within 1 GiB of address space')
    with Measured() as m:
        status, _ = player_run(player_args(build, demo, []), os.path.join(work, 'memory', 'ulimit'), env, 1 << 30)
    figures.row('plain WAV organ within `ulimit -v 1048576` (1 GiB of address space)',
                figures.quote('mem-ulimit', 'plays' if status == 0 else 'does not play (exit %d)' % status),
                'FORM: `(none)`, under `ulimit -v 1048576`', m)


# ---------------------------------------------------------------------------------------------------
# sntool render against real time

def render_figures(figures, places, build, work, demo):
    sntool = os.path.join(build, 'tools', 'sntool')
    figures.section('Rendering demo.mid offline', 'render',
                    '`sntool render` of the demo piece with its registration, output seconds per second of wall '
                    'time (the render adds a second after the last key).')
    env = dict(os.environ)
    env['XDG_CONFIG_HOME'] = os.path.join(work, 'config')
    env.pop('APPDATA', None)
    for workers in (1, 4):
        out = os.path.join(work, 'render-%d.wav' % workers)
        command = [sntool, 'render', demo + '/organ.json', '--sample-root', demo, '--logic', demo + '/logic.json',
                   '--script', demo + '/demo-stops.txt', '--midi', demo + '/demo.mid', 'midimap=1:2,2:3,3:1',
                   '--workers', str(workers), '--out', out]
        say('render with %d worker%s' % (workers, '' if workers == 1 else 's'))
        with Measured() as m:
            run(command, 'sntool render', env=env, timeout=3600)
        seconds = (os.path.getsize(out) - 44) / 8.0 / 48000.0
        speed = figures.quote('render-%d' % workers, '%.1f×' % (seconds / m.seconds))
        figures.row('%d render worker%s' % (workers, '' if workers == 1 else 's'),
                    '%s real time (%.1f s of output in %.1f s)' % (speed, seconds, m.seconds),
                    places.shown(command, demo), m)


# ---------------------------------------------------------------------------------------------------
# The launcher

def launcher_figures(figures, places, build, work, quick, jack_cpus, launcher_cpus):
    launcher = os.path.join(build, 'launcher', 'app', 'SonnariusPerfTest')
    figures.section('Load-test durations', 'load-test-durations',
                    'The launcher run unattended under a virtual display, from start to exit.')
    command = ['xvfb-run', '-a', launcher, '--simulate', '--lang', 'en', '--settings',
               os.path.join(work, 'perftest.ini'), '--auto', '--auto-exit', '--auto-save',
               os.path.join(work, 'simulated.txt')]
    say('a simulated load test (a minute or two)')
    with Measured() as m:
        run(command, 'the simulated load test', timeout=1800)
    figures.row('simulated load test (no player)', figures.quote('simulated', '%.0f s' % m.seconds),
                places.shown(command), m)
    if not quick:
        figures.note('A real `--quick` load test (`--quick-load-test`) was not run this time; its figures are in '
                     '[load-test.md](load-test.md#measured-figures).')
        return
    name = 'docs-figures-%d' % os.getpid()
    pin = lambda cpus: ['taskset', '-c', cpus] if cpus else []
    server = pin(jack_cpus) + ['bash', os.path.join(ROOT, 'scripts', 'jack-dummy.sh'), 'start', name, '48000', '1024']
    say('a real --quick load test at 1,024 frames on the JACK dummy server %s (ten minutes or more)' % name)
    run(server, 'the JACK server')
    try:
        env = dict(os.environ)
        env['JACK_DEFAULT_SERVER'] = name
        command = pin(launcher_cpus) + ['xvfb-run', '-a', launcher, '--quick', '--lang', 'en', '--settings',
                                        os.path.join(work, 'quick.ini'), '--auto', '--auto-exit', '--auto-save',
                                        os.path.join(work, 'quick.txt')]
        with Measured() as m:
            run(command, 'the quick load test', env=env, timeout=7200)
    finally:
        subprocess.run(['bash', os.path.join(ROOT, 'scripts', 'jack-dummy.sh'), 'stop', name],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    figures.row('real `--quick` load test, JACK dummy server at 1,024 frames', '%.1f min' % (m.seconds / 60.0),
                'JACK_DEFAULT_SERVER=NAME ' + places.shown(command) + ' (server: `' +
                places.shown(server).replace(name, 'NAME') + '`)', m)


# ---------------------------------------------------------------------------------------------------
# bench_render

def bench_figures(figures, places, build):
    bench = os.path.join(build, 'bench', 'bench_render')
    command = [bench, '--benchmark_filter=^BM_HeldSinc(Distinct)?(/1952|Workers/[1248])(/|$)', '--benchmark_color=false']
    say('bench_render (a few minutes)')
    with Measured() as m:
        out = run(command, 'bench_render', timeout=3600)
    medians = dict(re.findall(r'^\s+(BM_\S+)\s+([0-9.]+)\s*$', out.split('Median ns per voice frame:')[-1], re.M))
    try:
        held = float(medians['BM_HeldSinc/1952'])
        distinct = float(medians['BM_HeldSincDistinct/1952'])
        workers = [float(medians['BM_HeldSincWorkers/%d' % n]) for n in (1, 2, 4, 8)]
        distinct_workers = [float(medians['BM_HeldSincDistinctWorkers/%d' % n]) for n in (1, 2, 4, 8)]
    except KeyError as e:
        raise Failed('bench_render printed no median of %s:\n%s' % (e, out[-3000:]))
    figures.section('The render job per voice frame', 'bench-render',
                    '`bench_render`: 1,952 held stereo voices through the sinc repitch, 256-frame blocks at 48 kHz, '
                    'medians of 9 interleaved repetitions; voices per core = 10⁹ / (ns per voice frame × 48,000). '
                    'The workers\' figures are wall time per voice frame of a pass over 1, 2, 4 and 8 render workers; '
                    'more workers than the %s processors the script was given share them.' % figures.quote(
                        'bench-processors', str(len(processors()))))
    cmd = places.shown(command)
    voices = lambda ns: grouped(1e9 / (ns * 48000))
    figures.row('held voice, recordings in cache', '%s per voice frame (%s voices per core)' % (
        figures.quote('bench-held', '%.2f ns' % held), figures.quote('bench-held-voices', voices(held))), cmd, m)
    figures.row('held voice, a recording of its own (the organ\'s access pattern)',
                '%s per voice frame (%s voices per core)' % (
                    figures.quote('bench-distinct', '%.2f ns' % distinct),
                    figures.quote('bench-distinct-voices', voices(distinct))), cmd, m)
    figures.row('1/2/4/8 workers, recordings in cache', '%s ns wall per voice frame (%s at 8)' % (
        figures.quote('bench-workers', '/'.join('%.2f' % w for w in workers)),
        figures.quote('bench-workers-gain', '%.1f×' % (workers[0] / workers[3]))), cmd, m)
    figures.row('1/2/4/8 workers, a recording each', '/'.join('%.2f' % w for w in distinct_workers) +
                ' ns wall per voice frame (%.1f× at 8)' % (distinct_workers[0] / distinct_workers[3]), cmd, m)
    figures.note('Processors %s of %d; a figure measured on a loaded machine is an upper bound of the time (a lower '
                 'bound of the voices).' % (cpu_list(processors()), os.cpu_count()))


# ---------------------------------------------------------------------------------------------------
# Fuzzing

def fuzz_figures(figures):
    harnesses = sorted(name[:-4] for name in os.listdir(os.path.join(ROOT, 'fuzz'))
                       if name.startswith('fuzz_') and name.endswith('.cpp'))
    with open(os.path.join(ROOT, 'scripts', 'fuzz.sh')) as f:
        listed = set(re.findall(r'\bfuzz_[a-z_]+', f.read().split('ALL=(', 1)[1].split(')', 1)[0]))
    if listed != set(harnesses):
        raise Failed('scripts/fuzz.sh runs %s, fuzz/ holds %s' % (sorted(listed), harnesses))
    with Measured() as m:
        pass
    figures.section('Fuzzing', 'fuzzing', 'The libFuzzer harnesses of `fuzz/` that `scripts/fuzz.sh` runs.')
    figures.row('harnesses', '%s (%s)' % (figures.quote('fuzz-harnesses', str(len(harnesses))),
                                          ', '.join('`%s`' % h for h in harnesses)),
                'the `fuzz/fuzz_*.cpp` files, as `scripts/fuzz.sh` lists them', m)


# ---------------------------------------------------------------------------------------------------
# The main window's screenshot

def xwd_to_png(data):
    """A 24-bit TrueColor ZPixmap XWD image (as xwd writes an X server's window) as PNG bytes."""
    header = struct.unpack('>25I', data[:100])
    header_size, version, pixmap_format, depth, width, height = header[:6]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    red, green, blue, ncolors = header[14], header[15], header[16], header[19]
    if version != 7 or pixmap_format != 2 or bits_per_pixel != 32 or (red, green, blue) != (0xff0000, 0xff00, 0xff):
        raise Failed('xwd wrote a form this script does not read (depth %d, %d bits a pixel)' % (depth, bits_per_pixel))
    pixels = header_size + 12 * ncolors
    rows = []
    for y in range(height):
        line = data[pixels + y * bytes_per_line: pixels + y * bytes_per_line + 4 * width]
        rgb = bytearray(3 * width)
        r, g, b = (2, 1, 0) if byte_order == 0 else (1, 2, 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[r::4], line[g::4], line[b::4]
        rows.append(b'\0' + bytes(rgb))

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) + chunk(b'IEND', b''))


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise Failed(what)
        time.sleep(0.1)


def read_text(path):
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            return f.read()
    except FileNotFoundError:
        return ''


INTO_THE_PIECE = 12  # s: chords, melody and bass playing on the three manuals


def window_screenshot(figures, places, build, work, demo):
    folder = os.path.join(work, 'window')
    os.makedirs(folder, exist_ok=True)
    said = os.path.join(folder, 'xvfb.txt')
    with open(said, 'w') as err:
        server = subprocess.Popen(['Xvfb', '-displayfd', '2', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
                                  stdout=subprocess.DEVNULL, stderr=err)
    player = None
    try:
        wait_for(lambda: re.search(r'^\d+$', read_text(said), re.M) or server.poll() is not None, 60,
                 'Xvfb named no display')
        found = re.search(r'^(\d+)$', read_text(said), re.M)
        if not found:
            raise Failed('Xvfb did not start: ' + read_text(said))
        env = player_env(work)
        env['DISPLAY'] = ':' + found.group(1)
        command = [os.path.join(build, 'player', 'program', 'SonnariusPerfHost'), demo, '-1', 'wasapi', '0',
                   'midionly', '1', 'mainstream', 'organjson=' + demo + '/organ.json',
                   'logicjson=' + demo + '/logic.json', 'midibench=' + demo + '/demo.mid', 'speed=1', 'mididsp=normal',
                   'refstops=100', 'midimap=1:2,2:3,3:1', 'audiodevice=null', 'wasapimode=exclusive']
        say('the main window: ' + places.shown(command, demo))
        with Measured() as m:
            player = subprocess.Popen(command, cwd=folder, env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            log = os.path.join(folder, 'SonnariusStart_v140.log')
            wait_for(lambda: 'MIDI BENCHMARK stage reached' in read_text(log) or player.poll() is not None, 600,
                     'the player did not start playing within 10 minutes')
            if player.poll() is not None:
                raise Failed('the player ended before it played (exit %d); its start log: %s' % (player.returncode, log))
            time.sleep(INTO_THE_PIECE)  # a moment of the piece to show, not a condition waited for
            window = run(['xdotool', 'search', '--onlyvisible', '--pid', str(player.pid), '--name', 'Sonnarius'],
                         'xdotool search', env=env).split()[0]
            image = run(['xwd', '-silent', '-id', window], 'xwd', env=env, binary=True)
    finally:
        if player is not None and player.poll() is None:
            player.send_signal(signal.SIGTERM)
            player.wait(timeout=300)
        server.terminate()
        server.wait(timeout=60)
    figures.section('The main window', 'the-main-window',
                    '[player-main-window.png](player-main-window.png): the player\'s main window on the demo organ '
                    '%d s into `demo.mid`, every stop drawn, on a 1280 × 1024 virtual display, the toolkit\'s texts '
                    'in English (%s; the window\'s own headings are the player\'s German texts, it has no other '
                    'language).' % (INTO_THE_PIECE, ' '.join('%s=%s' % kv for kv in ENGLISH.items())))
    figures.row('screenshot', 'player-main-window.png', places.shown(command, demo) + ' under Xvfb; then '
                '`xwd -id WINDOW`, written as PNG', m)
    return xwd_to_png(image)


# ---------------------------------------------------------------------------------------------------
# The pages

def wrapped(text):
    return textwrap.fill(text, width=100, break_long_words=False, break_on_hyphens=False)


def tree_state():
    """The commit measured and the tracked files that differ from it."""
    git = lambda *a: subprocess.run(['git', '-C', ROOT] + list(a), capture_output=True, text=True).stdout
    commit = git('rev-parse', 'HEAD').strip() or 'unknown'
    changed = [line[3:] for line in git('status', '--porcelain', '--untracked-files=no').splitlines()]
    return commit, changed


def page(figures, started, commit, changed, line):
    if changed:
        state = 'the tree differed from it in %d file%s: %s' % (len(changed), '' if len(changed) == 1 else 's',
                                                                ', '.join('`%s`' % c for c in changed))
    else:
        state = 'the tree as committed'
    out = ['# Figures', '',
           '<!-- Written by scripts/docs-figures.py; edit the script, not this page, and run it again (its last '
           'part, CI runs, is kept by hand). -->', '',
           wrapped('Every figure the other pages give about the demo organ and the programs, measured by `%s` '
                   '(started %s on commit %s, %s; processors %s of %d; the Release build `build/release`). The '
                   'other pages quote these figures between `<!--fig:…-->` marks, which the script fills. Beside '
                   'each figure: its command (DIR the organ\'s folder, WORK the script\'s work folder), when it '
                   'was measured and the load averages over 1, 5 and 15 minutes (`uptime`) before → after it. '
                   'The machine is shared and virtual: compare a figure only with one measured beside it, and run '
                   'the script again after a change to the demo organ or the programs.'
                   % (line, started, commit, state, cpu_list(processors()), os.cpu_count())), '']
    for s in figures.sections:
        out += ['## ' + s['title'], '', wrapped(s['intro']), '', '| Figure | Value | Command | Measured | Load |',
                '|---|---|---|---|---|']
        for figure, value, command, when, loads in s['rows']:
            if not command.startswith('FORM') and not command.startswith('the '):
                command = '`' + command.replace('`', '') + '`'
            out.append('| %s | %s | %s | %s | %s |' % (figure, value, command.replace('|', '\\|'), when, loads))
        out.append('')
        for note in s['notes']:
            out += [wrapped(note), '']
    return '\n'.join(out).rstrip('\n') + '\n'


def kept_part(text):
    """What figures.md keeps as it stands (from the KEPT mark on), after a blank line; empty without it."""
    at = text.find(KEPT)
    return '' if at < 0 else '\n' + text[at:].rstrip('\n') + '\n'


def doc_pages():
    return [os.path.join(ROOT, 'README.md')] + sorted(glob.glob(os.path.join(ROOT, 'docs', '*.md')))


def quoted_pages(values):
    """README.md and docs/*.md with their marked figures filled: {path: new text} of those that change."""
    changed, unknown = {}, []
    for path in doc_pages():
        with open(path, encoding='utf-8') as f:
            text = f.read()

        def fill(match):
            if match.group(1) not in values:
                number = text.count('\n', 0, match.start()) + 1
                unknown.append('%s:%d: <!--fig:%s-->' % (os.path.relpath(path, ROOT), number, match.group(1)))
                return match.group(0)
            return '<!--fig:%s-->%s<!--/fig-->' % (match.group(1), values[match.group(1)])

        filled = MARK.sub(fill, text)
        if filled != text:
            changed[path] = filled
    if unknown:
        raise Failed('the docs quote figures this script does not measure:\n  ' + '\n  '.join(unknown))
    return changed


def replace_file(path, data):
    """Writes `path` whole or not at all."""
    folder = os.path.dirname(path)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix='.' + os.path.basename(path) + '.')
    try:
        with os.fdopen(handle, 'wb') as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def cpus(text):
    if not re.fullmatch(r'\d+(-\d+)?(,\d+(-\d+)?)*', text):
        raise argparse.ArgumentTypeError('a processor list such as 4 or 4-5 or 4,6, not %r' % text)
    return text


def main():
    parser = argparse.ArgumentParser(
        prog='scripts/docs-figures.py', description=__doc__.split('\n\n')[0].replace('\n', ' '),
        epilog='\n\n'.join(__doc__.split('\n\n')[2:]), formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--runs', type=int, default=3, help='runs of each memory figure (default 3)')
    parser.add_argument('--quick-load-test', action='store_true',
                        help='also time a real --quick load test at 1,024 frames (ten minutes or more)')
    parser.add_argument('--jack-cpus', type=cpus, metavar='LIST',
                        help='with --quick-load-test: the JACK server\'s processors (taskset -c LIST)')
    parser.add_argument('--launcher-cpus', type=cpus, metavar='LIST',
                        help='with --quick-load-test: the launcher\'s and its player\'s processors')
    parser.add_argument('--no-build', action='store_true', help='measure the programs build/release holds as they are')
    parser.add_argument('--keep', action='store_true', help='keep the work folder (build/docs-figures)')
    args = parser.parse_args()
    if args.runs < 1:
        parser.error('--runs needs at least 1, not %d' % args.runs)
    if (args.jack_cpus or args.launcher_cpus) and not args.quick_load_test:
        parser.error('--jack-cpus and --launcher-cpus go with --quick-load-test')
    build = os.path.join(ROOT, 'build', 'release')
    work = os.path.join(ROOT, 'build', 'docs-figures')
    places = Places(work)
    started = now()
    commit, changed = tree_state()
    line = ' '.join(['scripts/docs-figures.py'] + sys.argv[1:])
    if processors() != list(range(os.cpu_count())):
        line = 'taskset -c %s %s' % (cpu_list(processors()), line)
    say('commit %s%s, processors %s, load %s' % (commit[:12], ' with changes' if changed else '',
                                                 cpu_list(processors()), load()))
    try:
        quoted_pages({name: '' for name in QUOTABLE})  # only the names: a mark no figure fills fails here
        for tool in ('xvfb-run', 'Xvfb', 'xdotool', 'xwd'):
            if shutil.which(tool) is None:
                raise Failed('%s is not installed (scripts/install-deps.sh installs it)' % tool)
        if not args.no_build:
            jobs = os.environ.get('TEST_JOBS', str(len(processors())))
            say('building %s in build/release (-j %s)' % (', '.join(PROGRAMS), jobs))
            run(['cmake', '-S', ROOT, '-B', build, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release', '-DSONNARIUS_WERROR=ON',
                 '-DSONNARIUS_BUILD_TESTS=ON', '-DSONNARIUS_BUILD_BENCH=ON'], 'cmake')
            run(['cmake', '--build', build, '-j', jobs, '--target'] + PROGRAMS, 'the build')
        for program in ('tools/sntool', 'player/program/SonnariusPerfHost', 'launcher/app/SonnariusPerfTest',
                        'bench/bench_render'):
            if not os.access(os.path.join(build, program), os.X_OK):
                raise Failed('build/release/%s is not built (run without --no-build)' % program)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        figures = Figures()
        demo = organ_figures(figures, places, build, work)
        memory_figures(figures, places, build, work, demo, args.runs, player_env(work))
        render_figures(figures, places, build, work, demo)
        launcher_figures(figures, places, build, work, args.quick_load_test, args.jack_cpus, args.launcher_cpus)
        bench_figures(figures, places, build)
        fuzz_figures(figures)
        png = window_screenshot(figures, places, build, work, demo)
        pages = quoted_pages(figures.values)
        figures_page = os.path.join(ROOT, 'docs', 'figures.md')
        pages[figures_page] = page(figures, started, commit, changed, line) + kept_part(
            pages.get(figures_page) or read_text(figures_page))
        replace_file(os.path.join(ROOT, 'docs', 'player-main-window.png'), png)
        for path, text in pages.items():
            replace_file(path, text.encode('utf-8'))
    except Failed as e:
        say('failed: %s' % e)
        return 1
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    for path in [os.path.join(ROOT, 'docs', 'player-main-window.png')] + sorted(pages):
        print(os.path.relpath(path, ROOT))
    return 0


if __name__ == '__main__':
    sys.exit(main())
