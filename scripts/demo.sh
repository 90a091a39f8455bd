#!/usr/bin/env bash
# Installs what is needed, builds sntool in Release (the tree scripts/test.sh compiles with
# warnings as errors) and writes the demo organ, then loads it and lists every sample it resolves.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD=build/release
# The same configuration as the Release stage of scripts/test.sh, so the two share the tree (and
# its ccache entries) without reconfiguring it; only sntool is built here.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONNARIUS_WERROR=ON \
  -DSONNARIUS_BUILD_TESTS=ON -DSONNARIUS_BUILD_BENCH=ON
cmake --build "$BUILD" -j "$(nproc)" --target sntool

DEMO=build/demo-organ
"$BUILD/tools/sntool" make-organ "$DEMO"
"$BUILD/tools/sntool" organ "$DEMO/organ.json" --sample-root "$DEMO"
