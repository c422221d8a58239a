#!/usr/bin/env bash
# Opens the main viewer Lumora40 on this display beside simulated cameras:
# a GigE Vision camera in a private network namespace (nothing reaches the
# machine's own network), a simulated USB3 Vision camera and a simulated USB
# 2.0 camera.
#   scripts/viewer.sh [OmbrixGevSim options, e.g. --width 1280 --height 960]
# Needs root (or the right to create network namespaces) and a display.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh" release
BIN="$ROOT/build/release/bin"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "viewer: no display; run it in a desktop session (or under xvfb-run)" >&2
  exit 1
fi
echo "viewer: starting a simulated GigE Vision camera (640 x 480 Mono8, 30 frames per second) in a private network namespace"
echo "viewer: Lumora40 opens there; double-click a camera in Device View, then Home > Grab"
exec "$BIN/OmbrixGevSim" --width 640 --height 480 --pixel-format Mono8 "$@" -- \
  env OMBRIX_USBK_BACKEND=sim OMBRIX_USB2_BACKEND=sim "$BIN/Lumora40"
