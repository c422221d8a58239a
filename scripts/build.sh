#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh [release|sanitize|tsan]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
FLAVOUR="${1:-release}"
BUILD="$ROOT/build/$FLAVOUR"
ARGS=(-G Ninja -S "$ROOT" -B "$BUILD")
# The sanitizer flavours exist to run the tests: line tables (-g1) name file
# and line in every report, and compile in two thirds of the time of full
# debug information.
CHECKED=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
         -DOMBRIX_BUILD_BENCH=OFF -DOMBRIX_BUILD_GUI=OFF -DOMBRIX_BUILD_SLOW_TESTS=OFF)
case "$FLAVOUR" in
  release)  ARGS+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize) ARGS+=("${CHECKED[@]}" -DOMBRIX_SANITIZE=ON) ;;
  tsan)     ARGS+=("${CHECKED[@]}" -DOMBRIX_TSAN=ON) ;;
  *) echo "unknown flavour $FLAVOUR" >&2; exit 2 ;;
esac
# A compiler cache, when present, lets a build reuse the objects of an earlier
# build of the same sources, also from another checkout of the tree.
if command -v ccache >/dev/null 2>&1; then
  ARGS+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
fi
cmake "${ARGS[@]}" >/dev/null
cmake --build "$BUILD" -j "${OMBRIX_JOBS:-$(nproc)}"
