"""What the script checks' tests share: running a script of scripts/ and writing a planted tree."""
import json
import os
import subprocess
import sys
import tempfile

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts')
REPOSITORY = os.path.join(SCRIPTS, '..')


def run_script(name, *args):
    """Runs scripts/<name> with the arguments: its exit code and standard error."""
    result = subprocess.run([sys.executable, os.path.join(SCRIPTS, name), *args], capture_output=True, text=True)
    return result.returncode, result.stderr


def write(root, relative, text):
    """Writes a file of the planted tree, making its folders."""
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as out:
        out.write(text)


def link(root, relative, target):
    """A symbolic link of the planted tree at `relative`, pointing at `target` (as written)."""
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.symlink(target, path)


def write_compile_commands(root, build, flags=None):
    """The compile commands a build of the planted tree would have: every source under `root` (not
    under `build`, nor reached through a link) compiled alone with the root as its include folder,
    and the words of `flags` ({source path under root: flags}) for the sources it names."""
    entries = []
    for dirpath, folders, files in os.walk(root):
        folders[:] = sorted(f for f in folders if os.path.join(dirpath, f) != build)
        for name in sorted(files):
            path = os.path.join(dirpath, name)
            if name.endswith('.cpp') and not os.path.islink(path):
                extra = (flags or {}).get(os.path.relpath(path, root), '')
                entries.append({'directory': build, 'file': path,
                                'command': 'c++ -std=c++20 -I%s %s -o %s.o -c %s' % (root, extra, name, path)})
    os.makedirs(build, exist_ok=True)
    with open(os.path.join(build, 'compile_commands.json'), 'w') as out:
        json.dump(entries, out)


def expect_run(failures, name, result, expected, said=()):
    """Adds to `failures` how the run `result` (exit code, standard error) went otherwise than
    ending with `expected` and saying each line of `said`."""
    code, err = result
    if code != expected:
        failures.append('%s: exit code %d, expected %d\n%s' % (name, code, expected, err))
    for line in said:
        if line not in err:
            failures.append('%s: "%s" not said\n%s' % (name, line, err))


def report(failures):
    """Says each failure on standard error; the test's exit code."""
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


def place_check_failures(script, exceptions, quiet, layer, planted, outside, stale):
    """What is wrong with a check of places outside a layer (check-writes.py, check-reads.py): it
    must pass on the repository; pass a planted tree whose tools/quiet.cpp holds `quiet` (nothing
    it counts) and whose `layer` ((file, text)) is the layer itself; name each planted (text, kind)
    of `planted` by file, line, kind and `outside` with exit 1, and pass it once `exceptions` names
    it with a reason and the function that holds it; fail (1) on an exception that names no place any
    more (`stale`: "write", "read") or a function its file does not define, and refuse (2) one without
    its reason or its function. Each failure a line of text."""
    failures = []
    code, err = run_script(script, REPOSITORY)
    if code != 0:
        failures.append('the repository has places %s that no exception names:\n%s' % (outside, err))
    with tempfile.TemporaryDirectory() as root:
        write(root, 'CMakeLists.txt', 'set(SONNARIUS_FOLDERS\n  platform\n  tools\n)\n')
        write(root, 'tools/quiet.cpp', quiet)
        write(root, *layer)
        code, err = run_script(script, root)
        if code != 0:
            failures.append('what is none was counted:\n' + err)
        for text, kind in planted:
            write(root, 'tools/cmd_new.cpp', '#include <cstdio>\n\nvoid runNew() {\n' + text + '}\n')
            line = 3 + text.count('\n')
            code, err = run_script(script, root)
            expected = 'tools/cmd_new.cpp:%d: %s %s' % (line, kind, outside)
            if code != 1 or expected not in err:
                failures.append('planted %r: exit %d, want %r, stderr:\n%s' % (text, code, expected, err))
            # Named with its function and reason, it passes; the same in a second function does not.
            write(root, exceptions, 'tools/cmd_new.cpp:runNew %s a planted reason\n' % kind)
            code, err = run_script(script, root)
            if code != 0:
                failures.append('planted %r named as an exception: exit %d, stderr:\n%s' % (text, code, err))
            write(root, 'tools/cmd_new.cpp', '#include <cstdio>\n\nvoid runNew() {\n' + text + '}\n\nvoid runMore() {\n' +
                  text + '}\n')
            code, err = run_script(script, root)
            expected = 'tools/cmd_new.cpp:%d: %s %s' % (line + 3 + text.count('\n'), kind, outside)
            if code != 1 or expected not in err:
                failures.append('planted %r again beside the named function: exit %d, want %r, stderr:\n%s' %
                                (text, code, expected, err))
            os.remove(os.path.join(root, exceptions))
        os.remove(os.path.join(root, 'tools/cmd_new.cpp'))
        kind = planted[0][1]
        write(root, exceptions, '# kept\ntools/quiet.cpp:quiet %s the %s it had\n' % (kind, stale))
        code, err = run_script(script, root)
        expected = '%s:2: tools/quiet.cpp %s names no %s any more' % (exceptions, kind, stale)
        if code != 1 or expected not in err:
            failures.append('a stale exception: exit %d, stderr:\n%s' % (code, err))
        write(root, 'tools/cmd_new.cpp', '#include <cstdio>\n\nvoid runNew() {\n' + planted[0][0] + '}\n')
        write(root, exceptions, 'tools/cmd_new.cpp:runOld %s a reason\n' % kind)
        code, err = run_script(script, root)
        expected = '%s:1: tools/cmd_new.cpp names the function runOld, which it does not define' % exceptions
        if code != 1 or expected not in err:
            failures.append('an exception naming a function its file lacks: exit %d, stderr:\n%s' % (code, err))
        os.remove(os.path.join(root, 'tools/cmd_new.cpp'))
        for malformed in ('tools/quiet.cpp:quiet %s\n', 'tools/quiet.cpp %s a reason but no function\n'):
            write(root, exceptions, malformed % kind)
            code, err = run_script(script, root)
            if code != 2:
                failures.append('the exception %r: exit %d, stderr:\n%s' % (malformed % kind, code, err))
    return failures
