#!/bin/bash
# nested_screen.sh WIDTHxHEIGHT[+WIDTHxHEIGHT] PROGRAM [ARGUMENTS...]
#
# Runs PROGRAM on a nested X server (Xephyr) with a screen of WIDTHxHEIGHT inside the display that
# DISPLAY names (xvfb-run's), and ends that server by its process id afterwards; PROGRAM's exit code.
# The nested server lists smaller sizes that RandR can give its screen (as `xrandr -s 800x600` does),
# which Xvfb's cannot: the window tests of a screen that shrinks while windows are open run here.
# Two sizes joined by "+" make a desktop of two monitors side by side (two screens Xinerama joins),
# which Xvfb cannot show either: the window tests of where a window opens on two monitors run there.
# PROGRAM learns it runs there from SONNARIUS_NESTED_SCREEN=1.
# The server's display number is read from the server itself once it takes connections
# (-displayfd), so nothing waits a fixed time. Exit 2 for a malformed command line, 1 when the
# server did not start within two minutes.
set -u
if [ $# -lt 2 ] || ! [[ $1 =~ ^[0-9]+x[0-9]+(\+[0-9]+x[0-9]+)?$ ]]; then
  echo "usage: nested_screen.sh WIDTHxHEIGHT[+WIDTHxHEIGHT] PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
if [[ $1 == *+* ]]; then
  screens=(-screen "${1%+*}" -screen "${1#*+}" +xinerama)
else
  screens=(-screen "$1" -resizeable)
fi
shift
# The server writes its display number on its standard output, read here through a pipe.
exec {numbers}< <(exec Xephyr -displayfd 1 "${screens[@]}" -no-host-grab -nolisten tcp -ac)
server=$!
number=""
if ! read -r -t 120 -u "$numbers" number || [ -z "$number" ]; then
  echo "nested_screen.sh: the nested X server (Xephyr) did not start within two minutes" >&2
  kill "$server" 2>/dev/null
  exit 1
fi
SONNARIUS_NESTED_SCREEN=1 DISPLAY=":$number" "$@"
code=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit "$code"
