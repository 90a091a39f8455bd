#!/usr/bin/env bash
# A JACK server on the dummy back end (no sound card) for tests, benchmarks and trying the
# player by hand. It is stopped by the process id this script recorded, never by name, so other
# servers on the machine are left alone.
#
#   scripts/jack-dummy.sh start [NAME] [RATE] [PERIOD]   # defaults: sonnarius-dummy 48000 256
#   scripts/jack-dummy.sh stop  [NAME]
#
# Clients reach the server with JACK_DEFAULT_SERVER=NAME. The pid file lives in
# ${XDG_RUNTIME_DIR:-/tmp}/NAME.jackd.pid; the server's output goes to NAME.jackd.log beside it.
#
# JACK keeps a table of eight servers per machine, and a server that was killed keeps its slot
# until a server of its name starts again. Before it starts one, the script frees the slots that
# killed servers of ours (names beginning "sonnarius-") still hold: each is started again and
# stopped, so that JACK takes the slot back. The server holds a lock of its name while it runs
# (/dev/shm/sonnarius-jack-server-UID-NAME.lock, as the tests' servers do), so that nothing frees
# or starts its name meanwhile.
set -euo pipefail

command="${1:-}"
name="${2:-sonnarius-dummy}"
rate="${3:-48000}"
period="${4:-256}"
folder="${XDG_RUNTIME_DIR:-/tmp}"
pidfile="$folder/$name.jackd.pid"
logfile="$folder/$name.jackd.log"

usage() {
    echo "usage: $0 start [NAME] [RATE] [PERIOD] | stop [NAME]" >&2
    exit 2
}

# Takes the lock of server name $1 without waiting, on a new descriptor (its number in LOCK_FD, the
# file in LOCK_FILE); false when another process holds it. A holder that removed the file as it let
# go leaves whoever had opened it meanwhile a lock of a file no longer there: then it is taken again.
take_name() {
    local file="/dev/shm/sonnarius-jack-server-$(id -u)-$1.lock"
    LOCK_FILE="$file"
    for _ in 1 2 3; do
        exec {LOCK_FD}>>"$file" || return 1
        if ! flock -n "$LOCK_FD"; then
            exec {LOCK_FD}>&-
            return 1
        fi
        [[ "$(stat -c %i "$file" 2>/dev/null)" == "$(stat -L -c %i "/proc/$$/fd/$LOCK_FD")" ]] && return 0
        exec {LOCK_FD}>&-
    done
    return 1
}

# The names of this user's servers of ours whose slot a killed process still holds, one a line:
# read from JACK 2's table (its header's six words, then eight slots of a process id and a name
# "jack-UID:NAME:" of 257 bytes, padded to 264); nothing for a table laid out otherwise.
dead_servers() {
    command -v python3 >/dev/null || return 0
    python3 - <<'PY'
import errno, os, struct
try:
    with open('/dev/shm/jack-shm-registry', 'rb') as table:
        header = table.read(24 + 8 * 264)
except OSError:
    raise SystemExit(0)
if len(header) < 24 + 8 * 264 or struct.unpack_from('<I', header, 0)[0] != 0x4a41434b \
        or struct.unpack_from('<I', header, 16)[0] != 24 + 8 * 264:
    raise SystemExit(0)
own = 'jack-%d:' % os.getuid()
for slot in range(8):
    pid, = struct.unpack_from('<i', header, 24 + slot * 264)
    name = header[28 + slot * 264:28 + slot * 264 + 257].split(b'\0')[0].decode('utf-8', 'replace')
    if pid <= 0 or not name.startswith(own + 'sonnarius-') or not name.endswith(':'):
        continue
    try:
        os.kill(pid, 0)
    except OSError as e:
        if e.errno == errno.ESRCH:
            print(name[len(own):-1])
PY
}

# Frees the slots killed servers of ours hold, each name whose lock is free: a server of its name
# takes the slot over as it starts, and gives it up as it ends.
free_dead_slots() {
    local dead pid
    for dead in $(dead_servers); do
        take_name "$dead" || continue
        JACK_NO_AUDIO_RESERVATION=1 jackd -n "$dead" -r -d dummy -r 48000 -p 1024 >/dev/null 2>&1 {LOCK_FD}>&- &
        pid=$!
        JACK_DEFAULT_SERVER="$dead" jack_wait -s "$dead" -w -t 10 >/dev/null 2>&1 || true
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        rm -f "$LOCK_FILE"
        exec {LOCK_FD}>&-
        echo "jack-dummy: freed the slot of JACK's table a killed server $dead held" >&2
    done
}

case "$command" in
    start)
        [[ "$rate" =~ ^[0-9]+$ && "$period" =~ ^[0-9]+$ ]] || usage
        if ! command -v jackd >/dev/null; then
            echo "jack-dummy: jackd is not installed (scripts/install-deps.sh installs jackd2)" >&2
            exit 1
        fi
        if [[ -f "$pidfile" ]] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
            echo "jack-dummy: server $name already runs (pid $(cat "$pidfile"))" >&2
            exit 1
        fi
        free_dead_slots
        if ! take_name "$name"; then
            echo "jack-dummy: another process holds the name $name (/dev/shm/sonnarius-jack-server-$(id -u)-$name.lock)" >&2
            exit 1
        fi
        # -r: no real-time scheduling (containers and CI refuse it); no device reservation over D-Bus.
        # jackd's machine-wide table holds only a few servers; while tests fill it a new server
        # exits with "Too many servers already active", so a full table is waited out (2 min),
        # freeing what killed servers of ours hold meanwhile. The server keeps the name's lock.
        for attempt in $(seq 1 240); do
            JACK_NO_AUDIO_RESERVATION=1 jackd -n "$name" -r -d dummy -r "$rate" -p "$period" >"$logfile" 2>&1 &
            echo $! >"$pidfile"
            sleep 0.2
            kill -0 "$(cat "$pidfile")" 2>/dev/null && break
            grep -q "Too many servers" "$logfile" || break
            [[ $attempt == 1 ]] && echo "jack-dummy: jackd's server table is full; waiting for a free slot" >&2
            free_dead_slots
            sleep 0.3
        done
        if ! JACK_DEFAULT_SERVER="$name" jack_wait -s "$name" -w -t 10 >/dev/null 2>&1; then
            echo "jack-dummy: server $name did not come up; see $logfile" >&2
            kill "$(cat "$pidfile")" 2>/dev/null || true
            rm -f "$pidfile"
            exit 1
        fi
        echo "jack-dummy: server $name runs at $rate Hz, $period frames (pid $(cat "$pidfile"))"
        ;;
    stop)
        if [[ ! -f "$pidfile" ]]; then
            echo "jack-dummy: no pid file for $name" >&2
            exit 1
        fi
        pid="$(cat "$pidfile")"
        kill "$pid" 2>/dev/null || true
        # Wait for the server to finish so that the next start finds its name free.
        for _ in $(seq 1 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        rm -f "$pidfile"
        # The name's lock went with the server; its file goes while taken again.
        if take_name "$name"; then
            rm -f "$LOCK_FILE"
            exec {LOCK_FD}>&-
        fi
        ;;
    *) usage ;;
esac
