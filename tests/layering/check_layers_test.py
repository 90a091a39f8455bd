#!/usr/bin/env python3
"""The layering check passes on the repository and fails on a tree with a planted violation."""
import importlib.util
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache beside the sources
from planted_tree import REPOSITORY, SCRIPTS, run_script, write  # noqa: E402


def run(root):
    return run_script('check-layers.py', root)


def tolerated_circles(root):
    """A library on the list of those that still hold circles may keep its circle; one that no longer
    holds any must leave the list. `root` is a clean planted tree; restored on return."""
    spec = importlib.util.spec_from_file_location('check_layers', os.path.join(SCRIPTS, 'check-layers.py'))
    check = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(check)
    failures = []
    saved = open(os.path.join(root, 'high/b.h')).read()
    write(root, 'high/b.h', '#pragma once\n#include "high/m.h"\n')
    if check.violations(root, tolerated=('high',)) != []:
        failures.append('a circle in a tolerated library was refused: %s' % check.violations(root, ('high',)))
    if check.violations(root, tolerated=('low',)) != [
            'units include each other: high/b, high/m',
            'low holds no include circle any more: take it off CIRCLES_TOLERATED']:
        failures.append('tolerating one library let another\'s circle pass or kept a stale entry: %s' %
                        check.violations(root, ('low',)))
    write(root, 'high/b.h', saved)
    return failures


def main():
    failures = []
    code, err = run(REPOSITORY)
    if code != 0:
        failures.append('the repository breaks its own layering:\n' + err)
    with tempfile.TemporaryDirectory() as root:
        write(root, 'CMakeLists.txt',
              'set(SONNARIUS_FOLDERS\n  low  # bottom\n  high\n  high/tool\n  player/engine/k\n  player/engine/v\n)\n')
        write(root, 'low/a.h', '#pragma once\n')
        write(root, 'high/b.h', '#pragma once\n#include "low/a.h"\n#include <vector>\n')
        write(root, 'high/tool/c.cpp', '#include "high/b.h"\n')
        # Units of the engine that include one another only downwards, a header through its source.
        write(root, 'player/engine/k/e.h', '#pragma once\n')
        write(root, 'player/engine/k/f.h', '#pragma once\n#include "player/engine/k/e.h"\n')
        write(root, 'player/engine/k/f.cpp', '#include "player/engine/k/f.h"\n#include "player/engine/k/e.h"\n')
        write(root, 'player/engine/v/g.cpp', '#include "player/engine/v/g.h"\n#include "player/engine/k/f.h"\n')
        write(root, 'player/engine/v/g.h', '#pragma once\n')
        # The same includes spelled from the including file's folder.
        write(root, 'player/engine/v/h.cpp', '#include "g.h"\n#include "../k/f.h"\n')
        code, err = run(root)
        if code != 0:
            failures.append('a downward include was refused:\n' + err)
        cases = [
            ('low/up.cpp', '#include "low/a.h"\n  #  include "high/b.h"\n', 'low/up.cpp:2 includes high/b.h (high lies above low)'),
            ('high/d.cpp', '#include "high/tool/c.h"\n', 'high/d.cpp:1 includes high/tool/c.h (high/tool lies above high)'),
            ('low/t.cpp', '#include "tests/support/x.h"\n', 'low/t.cpp:1 includes tests/support/x.h (test code)'),
            # Found from the including file's folder, as the compiler finds them.
            ('low/rel.cpp', '#include "../high/b.h"\n', 'low/rel.cpp:1 includes ../high/b.h, which is high/b.h (high lies above low)'),
            ('player/engine/k/rel.cpp', '#include "../v/g.h"\n',
             'player/engine/k/rel.cpp:1 includes ../v/g.h, which is player/engine/v/g.h (player/engine/v lies above '
             'player/engine/k)'),
            ('high/lock.cpp', '// std::mutex in a comment is fine\nstatic std::mutex m;\n',
             'high/lock.cpp:2 takes std::mutex directly (lock through common/mutex.h)'),
        ]
        for relative, text, expected in cases:
            write(root, relative, text)
            code, err = run(root)
            if code != 1 or expected not in err:
                failures.append('planted %s: exit %d, stderr:\n%s' % (relative, code, err))
            os.remove(os.path.join(root, relative))
        # Include circles between units of one library: two units, or three through a source file, in
        # the engine and in any other library.
        write(root, 'high/m.h', '#pragma once\n#include "low/a.h"\n')
        write(root, 'high/m.cpp', '#include "high/m.h"\n#include "high/b.h"\n')
        circles = [
            ({'player/engine/k/e.h': '#pragma once\n#include "player/engine/k/f.h"\n'},
             'units include each other: player/engine/k/e, player/engine/k/f'),
            ({'player/engine/k/h.h': '#pragma once\n#include "player/engine/k/f.h"\n',
              'player/engine/k/e.cpp': '#include "player/engine/k/h.h"\n'},
             'units include each other: player/engine/k/e, player/engine/k/f, player/engine/k/h'),
            ({'high/b.h': '#pragma once\n#include "high/m.h"\n'}, 'units include each other: high/b, high/m'),
            ({'high/n.h': '#pragma once\n#include "high/m.h"\n', 'high/b.cpp': '#include "high/n.h"\n'},
             'units include each other: high/b, high/m, high/n'),
            # The same circle written with same-folder includes.
            ({'high/b.h': '#pragma once\n#include "m.h"\n', 'high/m.h': '#pragma once\n#include "b.h"\n'},
             'units include each other: high/b, high/m'),
        ]
        for planted, expected in circles:
            saved = {}
            for relative, text in planted.items():
                path = os.path.join(root, relative)
                saved[path] = open(path).read() if os.path.exists(path) else None
                write(root, relative, text)
            code, err = run(root)
            if code != 1 or expected not in err:
                failures.append('planted circle %s: exit %d, stderr:\n%s' % (sorted(planted), code, err))
            for path, text in saved.items():
                if text is None:
                    os.remove(path)
                else:
                    with open(path, 'w') as out:
                        out.write(text)
        code, err = run(root)
        if code != 0:
            failures.append('the tree with its circles removed was refused:\n' + err)
        failures += tolerated_circles(root)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
