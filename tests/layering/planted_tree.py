"""What the script checks' tests share: running a script of scripts/ and writing a planted tree."""
import json
import os
import subprocess
import sys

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
