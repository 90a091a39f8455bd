#!/usr/bin/env bash
# Installs what is needed, builds in Release and runs the main job on the built-in demo organ.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD=build/release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONNARIUS_BUILD_TESTS=OFF -DSONNARIUS_BUILD_BENCH=OFF
cmake --build "$BUILD" -j "$(nproc)" --target sntool

DEMO=build/demo-organ
"$BUILD/tools/sntool" make-organ "$DEMO"
"$BUILD/tools/sntool" organ "$DEMO/organ.json" --sample-root "$DEMO"
