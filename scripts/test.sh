#!/usr/bin/env bash
# Sets up a fresh machine, builds the suite and runs every test.
#   scripts/test.sh            release build, all tests
#   scripts/test.sh sanitize   AddressSanitizer + UBSan build, all but GUI tests
#   scripts/test.sh tsan       ThreadSanitizer build, all but GUI tests
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
FLAVOUR="${1:-release}"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh" "$FLAVOUR"
# The release flavour runs the slow tables, which hold every case of their
# short twins; the sanitizer flavours build neither windows nor slow tables.
EXCLUDE=(-LE "fast")
if [ "$FLAVOUR" != "release" ]; then EXCLUDE=(-LE "gui|slow"); fi
# The leak check's own tracking of dynamic thread-local blocks (those of the
# libraries the producer loads) can read a torn-down entry at exit and crash
# the check after a passing test; those blocks stay reachable through the
# threads' own TLS, so the check loses nothing without that tracking.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1:suppressions=$ROOT/scripts/tsan_suppressions.txt}"
export QT_QPA_PLATFORM=offscreen
cd "$ROOT/build/$FLAVOUR"
status=0
ctest --output-on-failure -j "$(nproc)" "${EXCLUDE[@]}" || status=$?
# No include arrow against the layering of the design, no folder in another's src/.
cmake -DSOURCE_DIR="$ROOT" -DCOMMANDS="$ROOT/build/$FLAVOUR/compile_commands.json" \
  -P "$ROOT/cmake/check_layers.cmake" || status=1
exit "$status"
