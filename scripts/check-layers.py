#!/usr/bin/env python3
"""Fails when a source file includes a folder that lies above its own in the layering order, or
takes a standard lock directly, or when units of a folder cut into sub-libraries include each other.

The order is the SONNARIUS_FOLDERS list of the top CMakeLists.txt: a folder may include itself
and folders listed before it. Test, benchmark and fixture folders may not be included by any
source folder. Source folders lock through common/mutex.h (sonnarius::Mutex, LockGuard,
UniqueLock, ConditionVariable), which guarded builds check against real-time sections; a raw
std::mutex would slip past that check. No two units of a library include each other, directly or
through other units of it; a unit is a header with its source (the same path without the
extension), and a library is a folder of the order without its sub-folders that are libraries of
their own. A quoted include is read as the compiler finds it: beside the including file first
("phase_record.h", "../program/x.h"), then from the repository's root. Usage: check-layers.py
[ROOT]   (ROOT defaults to the repository)."""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
RAW_LOCK = re.compile(r'\bstd::(mutex|recursive_mutex|timed_mutex|shared_mutex|condition_variable(_any)?|lock_guard|'
                      r'unique_lock|scoped_lock|shared_lock)\b')
LOCK_WRAPPER = 'common/mutex.h'
# The libraries whose include circles are tolerated until their knots are cut: none any more, and
# the list stays empty. A circle in any library fails the check, and so would a library listed here
# that holds none.
CIRCLES_TOLERATED = ()


def folders_in_order(root):
    text = open(os.path.join(root, 'CMakeLists.txt'), encoding='utf-8').read()
    match = re.search(r'set\(SONNARIUS_FOLDERS(.*?)\)', text, re.S)
    if not match:
        sys.exit('check-layers: no SONNARIUS_FOLDERS list in %s/CMakeLists.txt' % root)
    lines = [line.split('#', 1)[0] for line in match.group(1).splitlines()]
    return [word for line in lines for word in line.split()]


def resolve(root, including, written):
    """The repository path a quoted include names, found as the compiler finds it: beside the
    including file first, then from the include roots (every library's folder is staged under its
    own path, so the roots amount to the repository's root). An include found in neither place is
    taken as written from the root."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), written))
    if os.path.isfile(os.path.join(root, beside)):
        return beside.replace(os.sep, '/')
    return os.path.normpath(written).replace(os.sep, '/')


def owner(path, order):
    found = [f for f in order if path.startswith(f + '/')]
    return max(found, key=len) if found else None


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


def violations(root, tolerated=CIRCLES_TOLERATED):
    order = folders_in_order(root)
    rank = {f: i for i, f in enumerate(order)}
    bad = []
    units = {}
    for folder in order:
        base = os.path.join(root, folder)
        for dirpath, _, files in os.walk(base):
            for name in sorted(files):
                if not name.endswith(('.h', '.cpp')):
                    continue
                path = os.path.join(dirpath, name)
                relative = os.path.relpath(path, root)
                own = owner(relative, order)
                with open(path, encoding='utf-8', errors='replace') as source:
                    for number, line in enumerate(source, 1):
                        lock = RAW_LOCK.search(line.split('//', 1)[0])
                        if lock and relative != LOCK_WRAPPER:
                            bad.append('%s:%d takes std::%s directly (lock through %s)' %
                                       (relative, number, lock.group(1), LOCK_WRAPPER))
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        written = m.group(1)
                        target = resolve(root, relative, written)
                        shown = written if target == written else '%s, which is %s' % (written, target)
                        if target.startswith(('tests/', 'bench/', 'fuzz/')):
                            bad.append('%s:%d includes %s (test code)' % (relative, number, shown))
                            continue
                        other = owner(target, order)
                        if other is not None and rank[other] > rank[own]:
                            bad.append('%s:%d includes %s (%s lies above %s)' % (relative, number, shown, other, own))
                        unit, included = os.path.splitext(relative)[0], os.path.splitext(target)[0]
                        if included != unit and other == own:
                            units.setdefault(unit, set()).add(included)
                units.setdefault(os.path.splitext(relative)[0], set())
    units = {unit: {t for t in targets if t in units} for unit, targets in units.items()}
    with_circles = set()
    for circle in circles(units):
        library = owner(circle[0], order)
        with_circles.add(library)
        if library not in tolerated:
            bad.append('units include each other: %s' % ', '.join(circle))
    for library in tolerated:
        if library in rank and library not in with_circles:
            bad.append('%s holds no include circle any more: take it off CIRCLES_TOLERATED' % library)
    return bad


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    bad = violations(root)
    for line in bad:
        print('check-layers: ' + line, file=sys.stderr)
    if bad:
        print('check-layers: %d line(s) break the layering order of CMakeLists.txt, the lock rule or the rule '
              'against include circles' % len(bad), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
