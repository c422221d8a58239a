#!/usr/bin/env bash
# Every program with windows, started where it cannot open one (no display
# set, a display no X server serves, a forwarded display whose ssh session is
# gone), ends with exit code 1 and one line that names the display.
#   unreachable_display_test.sh <program>...
set -uo pipefail
fail=0

# A display number nothing serves: no socket, no lock file, no TCP listener.
unused=90
until [ ! -e /tmp/.X11-unix/X$unused ] && [ ! -e /tmp/.X$unused-lock ] &&
      ! grep -q "@/tmp/.X11-unix/X$unused\$" /proc/net/unix &&
      ! (exec 3<> /dev/tcp/127.0.0.1/$((6000 + unused))) 2> /dev/null; do
  unused=$((unused + 1))
done

# display (empty: unset) and what the one line must name
cases=("|no display" ":$unused|the display :$unused does not answer" "localhost:$unused.0|the display localhost:$unused.0 does not answer")
for program in "$@"; do
  name=$(basename "$program")
  for entry in "${cases[@]}"; do
    display=${entry%%|*} named=${entry#*|}
    environment=(env -i PATH=/usr/bin:/bin HOME="${TMPDIR:-/tmp}")
    [ -n "$display" ] && environment+=(DISPLAY="$display")
    said=$(timeout 60 "${environment[@]}" "$program" 2>&1 < /dev/null)
    status=$?
    lines=$(printf '%s\n' "$said" | wc -l)
    if [ $status -eq 1 ] && [ "$lines" -eq 1 ] && [[ $said == "$name: "*"$named"* ]]; then
      echo "ok   $name DISPLAY=${display:-(unset)}: $said"
    else
      echo "FAIL $name DISPLAY=${display:-(unset)}: exit $status, $lines lines:"
      printf '%s\n' "$said" | sed 's/^/     /'
      fail=1
    fi
  done
done
exit $fail
