#!/usr/bin/env bash
# Installs what is needed, builds the programs README.md names (sntool, the player
# SonnariusPerfHost and the launcher SonnariusPerfTest) in Release (the tree scripts/test.sh
# compiles with warnings as errors), writes the demo organ and plays its demo.mid through the
# player into a WAV file, then prints where the file is and the run's summary.
#
# The run plays through ALSA's null device (no sound card needed), in real time: a timer paces
# the null device as a sound card's clock would, so the piece takes its 37 s. To hear it:
#   DEMO_AUDIO_DEVICE=default bash scripts/demo.sh      # the sound card behind ALSA's default PCM
#   DEMO_AUDIO_API=asio bash scripts/demo.sh            # a running JACK server
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD=build/release
# The same configuration as the Release stage of scripts/test.sh, so the two share the tree (and
# its ccache entries) without reconfiguring it; only the programs README.md names are built here
# (scripts/check-doc-commands.py holds README.md's commands to this list).
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONNARIUS_WERROR=ON \
  -DSONNARIUS_BUILD_TESTS=ON -DSONNARIUS_BUILD_BENCH=ON
cmake --build "$BUILD" -j "$(nproc)" --target sntool SonnariusPerfHost SonnariusPerfTest

DEMO="$PWD/build/demo-organ"
"$BUILD/tools/sntool" make-organ "$DEMO"

# The player's files (start log, start-up table, output log) go to its current folder.
RUN="$PWD/build/demo-run"
mkdir -p "$RUN"
WAV="$RUN/demo.wav"
API="${DEMO_AUDIO_API:-wasapi}"
DEVICE="${DEMO_AUDIO_DEVICE:-null}"
(
  cd "$RUN"
  # midionly plays demo.mid once (the benchmark's schedule, without its lead-in) and ends by
  # itself; mididsp=normal plays the organ as tuned; refstops=100 draws every stop; midimap= sends
  # demo.mid's chords (channel 1) to the Great, its melody (2) to the Swell and its bass (3) to the
  # Pedal. The piece's few dozen voices need one render worker; more only wait for each other on a
  # busy machine.
  "$OLDPWD/$BUILD/player/program/SonnariusPerfHost" "$DEMO" -1 "$API" 0 midionly 1 mainstream \
    "organjson=$DEMO/organ.json" "logicjson=$DEMO/logic.json" "midibench=$DEMO/demo.mid" speed=1 \
    mididsp=normal refstops=100 midimap=1:2,2:3,3:1 "record=$WAV" "audiodevice=$DEVICE" wasapimode=exclusive
)
echo "The demo organ played demo.mid into $WAV"
