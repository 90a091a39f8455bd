#!/usr/bin/env python3
"""Says, in a few lines, why each failing test of a ctest run failed.

    scripts/failure-digest.py CTEST_OUTPUT [MAX_LINES]

Reads the output of `ctest --output-on-failure` (scripts/test.sh keeps it as ctest-output.txt in the
tree) and prints, for each test that failed, its name and the first lines of each of its failures
(GoogleTest's "file:line: Failure" with what follows, a sanitizer's report, a test killed by ctest's
timeout). A CI log that shows only its head and tail then still says which test failed and why:
scripts/test.sh prints this last. Lines are cut at 240 characters, the whole at MAX_LINES (60).
Exit 0, also when nothing failed (it prints nothing then); 1 when the output cannot be read (not a
regular file: a FIFO is not waited on); 2 for a malformed command line.
"""
import errno
import os
import re
import stat
import sys

WIDTH = 240
LINES_PER_FAILURE = 8
MAX_READ = 256 << 20  # a ctest output far larger than any run's


def digest(text, max_lines):
    out = []
    # ctest's per-test result lines name the ctest tests that failed, timed out or crashed.
    for m in re.finditer(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.+\**(Failed|Timeout|Exception|Subprocess aborted)[^\n]*",
                         text, re.M):
        out.append(f"{m.group(1)}: {m.group(2)}")
    lines = text.splitlines()
    for i, line in enumerate(lines):
        failed_case = re.match(r"^\[  FAILED  \] (\S+\.\S+) \(", line)
        if failed_case:
            out.append(f"  failed: {failed_case.group(1)}")
        elif re.search(r":\d+: Failure$", line) or re.search(r"(ERROR|WARNING): \w+Sanitizer", line) or \
                re.search(r"runtime error: ", line):
            out.append("  " + line[:WIDTH])
            for follow in lines[i + 1:i + 1 + LINES_PER_FAILURE]:
                if follow.startswith("[") or re.search(r":\d+: Failure$", follow):
                    break
                out.append("    " + follow[:WIDTH])
    if not out:
        return []
    if len(out) > max_lines:
        out = out[:max_lines] + [f"  ... {len(out) - max_lines} more lines in the ctest output"]
    return out


def read_output(path):
    """The file's first MAX_READ bytes as text; a FIFO or device is refused without waiting on it."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError(errno.EINVAL, "not a regular file")
        return f.read(MAX_READ).decode("utf-8", "replace")


def main(argv):
    if len(argv) not in (2, 3) or argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(argv) == 2 and argv[1] in ("-h", "--help") else 2
    try:
        max_lines = int(argv[2]) if len(argv) == 3 else 60
    except ValueError:
        print(f"failure-digest: MAX_LINES is a number, not '{argv[2]}'", file=sys.stderr)
        return 2
    try:
        text = read_output(argv[1])
    except OSError as e:
        print(f"failure-digest: cannot read {argv[1]}: {e.strerror}", file=sys.stderr)
        return 1
    for line in digest(text, max_lines):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
