#!/bin/sh
# Builds Aravis 0.9.3 from the peers folder into PREFIX (once: its installed
# arv-tool-0.10 says it is there), then our test programs on its
# libaravis-0.10 (again when a source is newer than its program): the
# consumer check (PREFIX/bin) and the fake camera switch (PREFIX/lib).
#   aravis_peer.sh PEERS PREFIX CC SOURCE_FOLDER
# Exit 77 (skipped) with the reason when the peers folder or a package is missing.
set -u
peers=$1 prefix=$2 cc=$3 sources=$4
if [ ! -x "$peers/build-aravis.sh" ] || [ ! -f "$peers/aravis-0.9.3.tar.gz" ]; then
  echo "skipped: no Aravis 0.9.3 source in $peers (build-aravis.sh, aravis-0.9.3.tar.gz)"
  exit 77
fi
missing=""
for tool in meson ninja pkg-config; do command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"; done
if command -v pkg-config >/dev/null 2>&1; then
  for module in glib-2.0 gio-2.0 libxml-2.0 zlib libusb-1.0; do
    pkg-config --exists "$module" || missing="$missing $module"
  done
fi
if [ -n "$missing" ]; then
  echo "skipped: Aravis needs$missing (Debian packages meson ninja-build libglib2.0-dev libxml2-dev zlib1g-dev" \
       "libusb-1.0-0-dev; scripts/setup.sh installs them)"
  exit 77
fi
if [ ! -x "$prefix/bin/arv-tool-0.10" ]; then
  echo "building Aravis 0.9.3 into $prefix"
  # Its ninja keeps to the build's job limit (OMBRIX_JOBS, else one a core).
  tools="$prefix.tools"
  mkdir -p "$tools"
  printf '#!/bin/sh\nexec %s -j%s "$@"\n' "$(command -v ninja)" "${OMBRIX_JOBS:-$(nproc)}" > "$tools/ninja"
  chmod +x "$tools/ninja"
  if ! PATH="$tools:$PATH" "$peers/build-aravis.sh" "$prefix" "$prefix.build"; then
    echo "Aravis did not build; its logs are in $prefix.build"
    rm -rf "$prefix/bin/arv-tool-0.10"
    exit 1
  fi
  rm -rf "$prefix.build" "$tools"
fi
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs aravis-0.10) || exit 1
build() {  # build OUTPUT SOURCE [compiler options]
  output=$1 source=$2
  shift 2
  [ "$output" -nt "$source" ] && return 0
  # shellcheck disable=SC2086
  "$cc" -O2 -Wall -Wextra "$@" -o "$output" "$source" $flags -Wl,-rpath,"$prefix/lib" || exit 1
}
build "$prefix/bin/aravis_consumer_check" "$sources/aravis_consumer_check.c"
build "$prefix/lib/aravis_fake_camera_on.so" "$sources/aravis_fake_camera_on.c" -shared -fPIC
echo "Aravis 0.9.3 in $prefix, with aravis_consumer_check and aravis_fake_camera_on.so"
