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
        # -r: no real-time scheduling (containers and CI refuse it); no device reservation over D-Bus.
        # jackd's machine-wide table holds only a few servers; while tests fill it a new server
        # exits with "Too many servers already active", so a full table is waited out (2 min).
        for attempt in $(seq 1 240); do
            JACK_NO_AUDIO_RESERVATION=1 jackd -n "$name" -r -d dummy -r "$rate" -p "$period" >"$logfile" 2>&1 &
            echo $! >"$pidfile"
            sleep 0.2
            kill -0 "$(cat "$pidfile")" 2>/dev/null && break
            grep -q "Too many servers" "$logfile" || break
            [[ $attempt == 1 ]] && echo "jack-dummy: jackd's server table is full; waiting for a free slot" >&2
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
        ;;
    *) usage ;;
esac
