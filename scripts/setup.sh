#!/usr/bin/env bash
# Installs every Debian package the suite needs to build, test and run its
# demos. Safe to run again; works as root or through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libpugixml-dev libusb-1.0-0-dev
  zlib1g-dev libminizip-dev libssl-dev
  libgif-dev
  libaravis-dev aravis-tools
  meson libglib2.0-dev libxml2-dev
  iproute2 util-linux libcap2-bin
  libopencv-dev
  qt6-base-dev xvfb fonts-dejavu-core
  xdotool libx11-dev qt6-svg-dev
  dpkg-dev lintian file
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi

# Lets real USB3 Vision cameras of the maker open without root. Skipped where
# udev is absent (containers, CI).
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
RULES="$ROOT/u3v/udev/60-ombrix-u3v.rules"
if [ -f "$RULES" ] && command -v udevadm >/dev/null 2>&1 && [ -d /run/udev ]; then
  if ! cmp -s "$RULES" /etc/udev/rules.d/60-ombrix-u3v.rules; then
    $SUDO install -m 0644 "$RULES" /etc/udev/rules.d/60-ombrix-u3v.rules
    $SUDO udevadm control --reload-rules || true
    $SUDO udevadm trigger --subsystem-match=usb || true
  fi
fi
