#!/usr/bin/env python3
"""Every ctest test of a tree has ctest's limit as its own property, at least the tree's backstop
(SONNARIUS_TEST_LIMIT), so that no test is judged by whatever limit ctest is started with, or runs
with none: a test added past sonnarius_add_test would have no limit of its own.

    ctest_limits_test.py --build DIR   (DIR: the built tree; ctest passes its own)"""
import argparse
import json
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # no cache beside the sources
from planted_tree import report  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    args = parser.parse_args()
    cache = open(os.path.join(args.build, 'CMakeCache.txt'), encoding='utf-8').read()
    setting = re.search(r'^SONNARIUS_TEST_LIMIT:\w+=(\d+)$', cache, re.M)
    failures = [] if setting else ['the tree %s sets no SONNARIUS_TEST_LIMIT' % args.build]
    backstop = float(setting.group(1)) if setting else 1.0
    shown = subprocess.run(['ctest', '--test-dir', args.build, '--show-only=json-v1'], capture_output=True,
                           text=True, check=True).stdout
    tests = json.loads(shown)['tests']
    for test in tests:
        if test['name'].endswith('_NOT_BUILT'):
            continue  # a program not built yet: its tests are listed once it is
        limit = {p['name']: p['value'] for p in test.get('properties', [])}.get('TIMEOUT')
        if limit is None or float(limit) < backstop:
            failures.append('%s: ctest\'s limit %s, not at least the tree\'s %g s (add it with sonnarius_add_test)' %
                            (test['name'], limit, backstop))
    if not tests:
        failures.append('the tree %s lists no ctest test' % args.build)
    return report(failures)


if __name__ == '__main__':
    sys.exit(main())
