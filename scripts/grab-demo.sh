#!/usr/bin/env bash
# Grabs frames end to end: the simulated GigE Vision camera runs in a private
# network namespace, and the grab example, a plain GenTL consumer of the
# producer, runs beside it there. Nothing reaches the machine's own network.
#   scripts/grab-demo.sh [ombrix_grab options, e.g. --frames 300]
# Needs root (or the right to create network namespaces) and a release build.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="$ROOT/build/release/bin"
SAVE="${TMPDIR:-/tmp}/ombrix-last-frame.pgm"
for program in OmbrixGevSim ombrix_grab; do
  if [ ! -x "$BIN/$program" ]; then
    echo "grab: $BIN/$program is missing; build first with scripts/build.sh release" >&2
    exit 1
  fi
done
echo "grab: starting a simulated camera (640 x 480 Mono8, 30 frames per second) in a private network namespace"
echo "grab: running ombrix_grab there: list the cameras, open the first, grab 100 frames (or --frames N), save the last"
"$BIN/OmbrixGevSim" --width 640 --height 480 --pixel-format Mono8 -- \
  "$BIN/ombrix_grab" --frames 100 --save "$SAVE" "$@"
echo "grab: done; the last frame is $SAVE"
