#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh [release|sanitize|tsan]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
FLAVOUR="${1:-release}"
BUILD="$ROOT/build/$FLAVOUR"
ARGS=(-G Ninja -S "$ROOT" -B "$BUILD")
case "$FLAVOUR" in
  release)  ARGS+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize) ARGS+=(-DCMAKE_BUILD_TYPE=Debug -DOMBRIX_SANITIZE=ON -DOMBRIX_BUILD_BENCH=OFF -DOMBRIX_BUILD_GUI=OFF) ;;
  tsan)     ARGS+=(-DCMAKE_BUILD_TYPE=Debug -DOMBRIX_TSAN=ON -DOMBRIX_BUILD_BENCH=OFF -DOMBRIX_BUILD_GUI=OFF) ;;
  *) echo "unknown flavour $FLAVOUR" >&2; exit 2 ;;
esac
cmake "${ARGS[@]}" >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
