# Sourced by the interoperability test scripts: skips (exit 77) with the
# reason unless $needed, built by the test interop_aravis_peer, is there and a
# private network namespace can be made; unsets the switches the tests set
# themselves.
#   needed=FILE; . needs.sh
if [ ! -e "$needed" ]; then
  echo "skipped: Aravis was not built here (see the test interop_aravis_peer)"
  exit 77
fi
if ! unshare --net true 2>/dev/null; then
  echo "skipped: no private network namespace (needs root or user namespaces)"
  exit 77
fi
unset OMBRIX_CAM_ROOT OMBRIX_USBK_BACKEND OMBRIX_USB2_BACKEND
