#!/usr/bin/env bash
# Runs one ctest test pinned to one processor, with every process it starts (the programs under
# test, JACK servers, virtual X servers): a test that needs two processors to pass then fails in
# CI, not on a user's machine. A tree configured with -DSONNARIUS_TEST_ONE_PROCESSOR=ON starts its
# tests through this script, each asking ctest for one slot of a processor
# (RESOURCE_GROUPS processors:1); ctest hands the slots out from the resource file scripts/test.sh
# writes (its processor_slots: each processor the run may use, with an even share of the tests that
# run at once as its slots), so the tests running at once spread evenly over the processors.
#
#   scripts/one-processor.sh COMMAND [ARG...]
#
# The processor is the one ctest gave in CTEST_RESOURCE_GROUP_0_PROCESSORS ("id:3,slots:1"); run
# without a resource file, ctest gives none, and the test runs on every processor it may use.
#
# Where the machine lets it (root, or a user namespace), the test also gets a /dev/shm of its own:
# JACK keeps its table of servers, their semaphores and its metadata database there, one of each
# per user, and every server that stops removes that database under the JACK processes of the
# other tests running at once ("Cannot open DB environment", a client that cannot open).
set -euo pipefail

if [ "$#" -eq 0 ] || [ "$1" = "--help" ]; then
    sed -n '2,/^set -euo pipefail/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'
    [ "$#" -eq 0 ] && exit 2
    exit 0
fi
if [ "$1" = "--own-shared-memory" ]; then
    shift
    mount -t tmpfs -o mode=1777 sonnarius-test-shm /dev/shm 2>/dev/null ||
        echo "one-processor: no /dev/shm of the test's own (mount refused): it shares the machine's" >&2
elif [ -z "${SONNARIUS_OWN_SHARED_MEMORY:-}" ]; then
    export SONNARIUS_OWN_SHARED_MEMORY=1
    for namespace in "--mount" "--map-root-user --mount"; do
        # shellcheck disable=SC2086  # the words of one way to ask
        if unshare $namespace --propagation private true 2>/dev/null; then
            exec unshare $namespace --propagation private "$0" --own-shared-memory "$@"
        fi
    done
    echo "one-processor: no /dev/shm of the test's own (no mount namespace here): it shares the machine's" >&2
fi
given="${CTEST_RESOURCE_GROUP_0_PROCESSORS:-}"
if [[ "$given" =~ ^id:([0-9]+),slots:[0-9]+$ ]]; then
    exec taskset -c "${BASH_REMATCH[1]}" "$@"
fi
if [ -n "$given" ]; then
    echo "one-processor: ctest gave '$given', not a processor of the form id:N,slots:M" >&2
    exit 1
fi
exec "$@"
