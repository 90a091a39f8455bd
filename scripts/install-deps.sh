#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and benchmark.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config git ccache
  clang libclang-rt-14-dev llvm  # the fuzz harnesses: compiler, fuzzer and sanitizer runtimes, symbolizer
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl
  nlohmann-json3-dev libflac-dev
  locales python3
  jackd2 libjack-jackd2-dev libasound2-dev alsa-utils  # audio and MIDI: JACK client, ALSA PCM and sequencer
  libwxgtk3.2-dev  # the windows: wxWidgets 3.2 on GTK3
  wx3.2-i18n  # the toolkit's own words (stock buttons) in the windows' language; GTK's come with it
  xvfb xauth  # the window tests run on a virtual X server (xvfb-run)
  openbox  # under a window manager, as a desktop shows windows (the window tests start it)
  xdotool  # clicks into the series banner of a player the window tests start
  xserver-xephyr  # a nested X server whose screen RandR can shrink under open windows (window tests)
  x11-apps  # xwd: scripts/docs-figures.py takes the main window's screenshot
  libwim-dev  # LZMS of the launcher's data pack
  libcurl4-openssl-dev  # the launcher's result submission (HTTPS with the system's OpenSSL)
  libdw-dev   # the profiler's symbol names and source lines
  midicsv     # an independent reader of the generated MIDI piece (tests)
  netcat-openbsd  # nc, to talk to the designer link by hand (docs/player.md)
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get -o DPkg::Lock::Timeout=300 update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends \
    -o DPkg::Lock::Timeout=300 "${missing[@]}"
fi

# A comma-decimal locale for the locale-independence tests.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "install-deps: could not generate de_DE.UTF-8" >&2
fi
