#!/bin/sh
# Our grab example with a producer it did not come with: Aravis's
# ProducerAravis-0.10.cti and its fake camera. It lists the producer's
# interfaces and the camera, opens it and reads its image format through the
# camera's description; to grab it names the function the producer lacks.
# With both producers on the path it lists both, and --camera picks ours.
#   grab_with_aravis_producer.sh GRAB ARAVIS_PREFIX LIB_FOLDER
set -u
grab=$1 aravis=$2 lib=$3
producers=$aravis/lib/gentlproducer
producer=$producers/ProducerAravis-0.10.cti
needed=$producer; . "$(dirname "$0")/needs.sh"
fail() { echo "FAILED: $*"; exit 1; }
# Aravis's producer finds its library as a user's installed Aravis would; its
# fake camera opens once a program using libaravis turned it on.
export LD_LIBRARY_PATH="$aravis/lib" LD_PRELOAD="$aravis/lib/aravis_fake_camera_on.so"

echo "== the folder of Aravis's producer on GENICAM_GENTL64_PATH"
out=$(GENICAM_GENTL64_PATH=$producers unshare --net "$grab" --frames 10 2>&1)
status=$?
echo "$out"
[ "$status" = 1 ] || fail "exit status $status, not 1"
echo "$out" | grep -qx "producer $producer" || fail "the producer was not loaded from its folder"
echo "$out" | grep -q '^interface Fake: 1 camera' || fail "the fake camera was not listed"
camera=$(echo "$out" | sed -n 's/^  camera \([^:]*\): Aravis .*/\1/p' | head -n 1)
[ -n "$camera" ] || fail "no camera of Aravis listed"
echo "$out" | grep -q "^opened $camera: Width [0-9]*, Height [0-9]*, PixelFormat " ||
  fail "the camera's image format was not read through its description"
echo "$out" | grep -qx "cannot grab from $camera: $producer lacks DSAnnounceBuffer" ||
  fail "no message naming the producer and the function it lacks"

echo "== both producers on GENICAM_GENTL64_PATH, --camera picks our simulated USB 2.0 camera"
out=$(GENICAM_GENTL64_PATH=$producers:$lib OMBRIX_USB2_BACKEND=sim unshare --net \
      "$grab" --camera SimCam-U2_SIM2-0001 --frames 20 2>&1)
status=$?
echo "$out"
[ "$status" = 0 ] || fail "exit status $status"
echo "$out" | grep -qx "producer $producer" || fail "Aravis's producer was not listed"
echo "$out" | grep -qx "producer $lib/OmbrixTL40.cti" || fail "our producer was not listed"
echo "$out" | grep -q "^  camera $camera: " || fail "Aravis's camera was not listed"
echo "$out" | grep -q '^opened SimCam-U2_SIM2-0001: ' || fail "--camera did not pick our camera"
echo "$out" | grep -q '^20 frames in .* 0 frames lost' || fail "no 20 frames from our camera"

echo "== --producer names one file; an unknown --camera is said so"
out=$(GENICAM_GENTL64_PATH=$lib unshare --net "$grab" --producer "$producer" --camera nothing-here 2>&1)
status=$?
echo "$out"
[ "$status" = 1 ] || fail "exit status $status, not 1"
echo "$out" | grep '^producer ' | grep -vqx "producer $producer" && fail "--producer loaded another file"
echo "$out" | grep -qx "no camera nothing-here found" || fail "no message for an unknown camera"
echo "the grab example works with Aravis's producer as far as the producer goes"
