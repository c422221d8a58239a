#!/bin/sh
# Aravis's GenTL consumer with our producer beside one simulated camera, as a
# user would run it: only GENICAM_GENTL64_PATH set, to the build's lib/.
#   aravis_consumer.sh gige|u3v|usb2 CHECK_PROGRAM LIB_FOLDER GEV_SIM [check options]
# Every transport runs in a private network namespace: the GigE Vision camera
# lives there, and for the USB cameras the GigE Vision interface looks for
# cameras on no real network.
set -u
transport=$1 check=$2 lib=$3 gevsim=$4
shift 4
needed=$check; . "$(dirname "$0")/needs.sh"
export GENICAM_GENTL64_PATH="$lib"
case "$transport" in
  # The camera's own clock stamps GigE Vision and USB3 Vision frames; USB 2.0 carries none.
  gige) exec "$gevsim" --width 320 --height 240 --fps 100 -- "$check" --camera-clock "$@" ;;
  u3v)  exec env OMBRIX_USBK_BACKEND=sim unshare --net "$check" --camera-clock "$@" ;;
  usb2) exec env OMBRIX_USB2_BACKEND=sim unshare --net "$check" "$@" ;;
  *) echo "unknown transport $transport"; exit 2 ;;
esac
