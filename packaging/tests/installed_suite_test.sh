#!/usr/bin/env bash
# The suite as a user gets it: builds the Debian packages, unpacks them into a
# scratch root and, from there alone (only the package's environment file
# sourced, nothing of the build tree in the environment or in any installed
# file), grabs through the installed producer (with our grab example and with
# Aravis's GenTL consumer where the build has it), the installed SDK and the
# installed Camera Link driver folder, and has lintian check the packages.
# Then dpkg installs, removes and purges the suite package in a private mount
# namespace layered over this machine (a login shell after the removal gets
# nothing of the suite).
#   installed_suite_test.sh <build folder> <source folder>
# Exits 77 (skip) after every other check passed when no private network or
# mount namespace can be made for the GigE Vision grabs or for dpkg.
set -euo pipefail
build=$(realpath "$1")
checkout=$(realpath "$2")
fixtures=$checkout/packaging/tests/fixtures
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-installed.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "packages (cpack -G DEB)"
cpack -G DEB -B "$scratch/packages" --config "$build/CPackConfig.cmake" > "$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/packages/*.deb)
[ ${#debs[@]} -eq 2 ] || fail "expected the suite's two packages, got: ${debs[*]}"
for deb in "${debs[@]}"; do
  echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
  dpkg-deb -x "$deb" "$scratch/root"
done
root=$scratch/root/opt/ombrix
# A plain installation too: unstripped, so that its debug information is
# searched as well; staged, so that a file it puts outside the root shows.
DESTDIR="$scratch/staged" cmake --install "$build" --prefix /opt/ombrix > /dev/null
outside=$(cd "$scratch/staged" && find . -mindepth 1 -maxdepth 2 ! -path ./opt ! -path ./opt/ombrix)
[ -z "$outside" ] || fail "a plain installation writes outside its root: $outside"
plain=$scratch/staged/opt/ombrix

step "no path of the build tree in any installed file"
for tree in "$plain" "$scratch/root"; do
  hits=$(grep -r -l -a -F -e "$checkout" -e "$build" "$tree" || true)
  [ -z "$hits" ] || fail "the build tree is named in: $hits"
done

step "every program and library: relative RUNPATH, every library found"
elves=0
while IFS= read -r -d '' file; do
  readelf -h "$file" > /dev/null 2>&1 || continue
  elves=$((elves + 1))
  dynamic=$(readelf -d "$file")
  if grep -q '(RPATH)' <<< "$dynamic"; then fail "$file has an RPATH, not a RUNPATH"; fi
  runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<< "$dynamic")
  for entry in ${runpath//:/ }; do
    case $entry in '$ORIGIN'*) ;; *) fail "$file: RUNPATH entry $entry is not relative to the file" ;; esac
  done
  missing=$(env -i ldd "$file" | grep 'not found' || true)
  [ -z "$missing" ] || fail "$file: $missing"
done < <(find "$plain" -type f -print0)
echo "$elves ELF files"

step "the layout the programs look for"
for path in lib/OmbrixTL40.cti lib/libPelorn40.so lib/CLProtocol/libOmbrixCLProtocol.so bin/Stagedrv \
            bin/60-ombrix-usb2.rules include/Framix40.h include/Framix40CL.h lib/pkgconfig/framix40.pc \
            lib/pkgconfig/framix40cl.pc lib/cmake/Framix40/Framix40Config.cmake \
            lib/cmake/Framix40CL/Framix40CLConfig.cmake Cameras/Vexo40/CLProtocol/README; do
  [ -e "$root/$path" ] || fail "$path is missing from the root"
done
# Each library as the Linux way has it: the versioned file, its soname link and
# the plain link that the .cti, the driver folder and the SDKs' files name.
for library in lib/libPelorn40.so lib/libOmbrixTL40.so lib/libFramix40.so lib/libFramix40CL.so \
               lib/CLProtocol/libOmbrixCLProtocol.so; do
  soname=$(readelf -d "$root/$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "$(basename "$library").4" ] || fail "$library has the soname '$soname'"
  [ -L "$root/$library" ] && [ -L "$(dirname "$root/$library")/$soname" ] || fail "$library: no links to its versioned file"
  [[ $(readlink -f "$root/$library") == */$soname.* ]] || fail "$library leads to no versioned file"
done
[[ $(readlink -f "$root/lib/OmbrixTL40.cti") == */libOmbrixTL40.so.4.* ]] || fail "OmbrixTL40.cti leads to no versioned file"
for hook in etc/profile.d/ombrix.sh usr/lib/environment.d/60-ombrix.conf etc/sysctl.d/60-ombrix-gige.conf \
            etc/udev/rules.d/60-ombrix-u3v.rules etc/udev/rules.d/60-ombrix-usb2.rules \
            usr/share/applications/ombrix-lumora40.desktop usr/share/applications/ombrix-lumora.desktop \
            usr/share/applications/ombrix-lumoracl.desktop usr/share/icons/hicolor/scalable/apps/ombrix-lumoracl.svg; do
  [ -e "$scratch/root/$hook" ] || fail "the package lacks /$hook"
done

step "every program: --help, --version, a manual page; the viewers without a display"
programs=0
for program in "$root"/bin/*; do
  [ -x "$program" ] && [ -f "$program" ] || continue
  name=$(basename "$program")
  programs=$((programs + 1))
  help=$(env -i "$program" --help) || fail "$name --help failed"
  [[ $(head -n 1 <<< "$help") == "Usage: $name"* ]] || fail "$name --help gives no usage: $help"
  grep -qx 'Options:' <<< "$help" || fail "$name --help lists no options"
  version=$(env -i "$program" --version) || fail "$name --version failed"
  [ "$(wc -l <<< "$version")" -eq 1 ] && [[ $version == "$name "*"(Ombrix camera suite "*")" ]] || fail "$name --version: $version"
  page=$root/share/man/man1/$name.1.gz
  [ -f "$page" ] || fail "$name has no manual page"
  man -l "$page" 2> /dev/null | grep -q "$name" || fail "the manual page of $name does not read"
  case $name in Lumora40|Lumora|LumoraCL)
    set +e
    said=$(env -i "$program" 2>&1 < /dev/null); status=$?
    set -e
    [ $status -eq 1 ] && [ "$(wc -l <<< "$said")" -eq 1 ] || fail "$name without a display: $status, $said"
  esac
done
[ $programs -ge 9 ] || fail "only $programs programs in bin/"

step "desktop entries and udev rules"
for entry in "$scratch"/root/usr/share/applications/ombrix-*.desktop; do
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  # Qt names a window's class after the application name, which each viewer sets to its program's name.
  grep -qx "StartupWMClass=$(basename "${exec_line%% *}")" "$entry" || fail "$entry: no StartupWMClass of its program"
done
for rules in "$scratch"/root/etc/udev/rules.d/60-ombrix-*.rules; do
  while IFS= read -r rule; do
    [[ $rule == SUBSYSTEM* ]] || continue
    [[ $rule == *'GROUP="plugdev"'* && $rule == *'TAG+="uaccess"'* ]] || fail "$(basename "$rules"): not the one policy: $rule"
  done < "$rules"
done

step "pkg-config files: plain paths"
for pc in "$root"/lib/pkgconfig/*.pc; do
  name=$(basename "$pc" .pc)
  flags=$(PKG_CONFIG_PATH="$root/lib/pkgconfig" pkg-config --cflags --libs "$name")
  [[ $flags != *..* ]] || fail "$name.pc gives unnormalised paths: $flags"
  [[ $flags == *"-L/opt/ombrix/lib "* ]] || fail "$name.pc does not name the installation root: $flags"
  moved=$(PKG_CONFIG_PATH="$root/lib/pkgconfig" pkg-config --define-prefix --libs "$name")
  [[ $moved == *"-L$root/lib "* ]] || fail "$name.pc does not follow a moved root: $moved"
done

# The graphical session's environment as systemd makes it from the package's file.
generator=/usr/lib/systemd/user-environment-generators/30-systemd-environment-d-generator
if [ -x "$generator" ]; then
  step "environment.d"
  mkdir -p "$scratch/xdg/environment.d"
  cp "$scratch/root/usr/lib/environment.d/60-ombrix.conf" "$scratch/xdg/environment.d"
  session=$(env -i PATH=/usr/bin:/bin GENICAM_GENTL64_PATH=/other XDG_CONFIG_HOME="$scratch/xdg" "$generator")
  for line in OMBRIX_CAM_ROOT=/opt/ombrix GENICAM_GENTL64_PATH=/opt/ombrix/lib:/other \
              OMBRIX_GENICAM_CLPROTOCOL=/opt/ombrix/lib/CLProtocol; do
    grep -qx "$line" <<< "$session" || fail "a graphical session lacks $line: $session"
  done
fi

# Installed and removed by dpkg as on a user's machine, in a mount namespace of
# its own whose /etc, /usr, /var and /opt are layers over this machine's, so
# that nothing of it reaches the machine; no udev there and a network
# namespace of its own, so that the maintainer scripts touch nothing either.
mountns=yes
unshare --mount --net true 2> /dev/null || mountns=no
if [ "$mountns" = yes ]; then
  step "dpkg: installed, removed (a login shell gets nothing of the suite), purged"
  cat > "$scratch/lifecycle.sh" << 'LIFECYCLE'
set -eu
deb=$1 layer=$2/layer home=$2/home
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$layer" "$home"
mount -t tmpfs ombrix-layer "$layer"
for folder in etc usr var opt; do
  mkdir -p "$layer/$folder/upper" "$layer/$folder/work"
  mount -t overlay overlay -o "lowerdir=/$folder,upperdir=$layer/$folder/upper,workdir=$layer/$folder/work" "/$folder"
done
mount -t tmpfs ombrix-run /run
login_shell() {
  env -i HOME="$home" TERM=dumb bash -l -c env | grep -e '^OMBRIX' -e '^GENICAM' -e '^PATH=' -e '^PKG_CONFIG_PATH=' | sort
}
dpkg -i "$deb" > "$layer/dpkg.log" 2>&1 || { cat "$layer/dpkg.log"; fail "dpkg -i"; }
installed=$(login_shell)
for line in OMBRIX_CAM_ROOT=/opt/ombrix GENICAM_GENTL64_PATH=/opt/ombrix/lib PKG_CONFIG_PATH=/opt/ombrix/lib/pkgconfig; do
  grep -qx "$line" <<< "$installed" || fail "a login shell with the suite installed lacks $line: $installed"
done
grep -q '^PATH=.*:/opt/ombrix/bin$' <<< "$installed" || fail "a login shell's PATH lacks /opt/ombrix/bin: $installed"
# What apt-get remove does: the package's files go, its configuration files stay until purge.
dpkg -r ombrix > "$layer/dpkg.log" 2>&1 || { cat "$layer/dpkg.log"; fail "dpkg -r"; }
[ -f /etc/profile.d/ombrix.sh ] || fail "dpkg -r took the profile script, a configuration file"
[ ! -e /opt/ombrix/bin ] && [ ! -e /usr/lib/environment.d/60-ombrix.conf ] || fail "dpkg -r left the suite behind"
removed=$(login_shell)
if grep -e ombrix -e '^GENICAM' <<< "$removed"; then fail "a login shell after the suite was removed still gets the lines above"; fi
dpkg -P ombrix > "$layer/dpkg.log" 2>&1 || { cat "$layer/dpkg.log"; fail "dpkg -P"; }
[ ! -e /etc/profile.d/ombrix.sh ] || fail "dpkg -P left the profile script"
echo "installed: $(tr '\n' ' ' <<< "$installed")"
echo "removed:   $(tr '\n' ' ' <<< "$removed")"
LIFECYCLE
  unshare --mount --net bash "$scratch/lifecycle.sh" "$(ls "$scratch"/packages/ombrix_*.deb)" "$scratch" ||
    fail "the package's life with dpkg"
fi

step "lintian"
lintian --fail-on error "${debs[@]}" || fail "lintian reports errors"

netns=yes
unshare --net true 2> /dev/null || netns=no
mkdir -p "$scratch/home" "$scratch/work"
cp -r "$fixtures/." "$scratch/work"
# Inside the root: a clean environment with the package's environment file
# sourced (OMBRIX_CAM_ROOT names the unpacked root, as for a moved one).
cat > "$scratch/work/run.sh" << 'EOF'
set -eu
. "$SCRATCH/root/etc/profile.d/ombrix.sh"
package_rules=$SCRATCH/root/etc/udev/rules.d
unset SCRATCH
fail() { echo "FAIL: $*" >&2; exit 1; }
if env | grep -v -e '^BUILD_TREE=' -e '^SOURCE_TREE=' | grep -F -e "$BUILD_TREE" -e "$SOURCE_TREE"; then
  fail "the environment names the build tree"
fi
echo "GENICAM_GENTL64_PATH=$GENICAM_GENTL64_PATH"
unset BUILD_TREE SOURCE_TREE

# The SDK in a user's program: its pkg-config flags, and its CMake package.
cc -o sdk_grab_pc sdk_grab.c $(pkg-config --define-prefix --cflags --libs framix40)
cmake -S find_package -B find_package/build > cmake.log 2>&1 || { cat cmake.log; fail "find_package(Framix40)"; }
cmake --build find_package/build > build.log 2>&1 || { cat build.log; fail "building with Framix40::Framix40"; }

# Stagedrv places the rule beside it; where the package put its rules, that one is already there.
mkdir rules
OMBRIX_UDEV_RULES_DIR=$PWD/rules Stagedrv > stagedrv.txt || true
grep -qx 'INFO: preinstalled package.' stagedrv.txt && cmp -s rules/60-ombrix-usb2.rules "$OMBRIX_CAM_ROOT/bin/60-ombrix-usb2.rules" ||
  { cat stagedrv.txt; fail "Stagedrv did not place its rule"; }
OMBRIX_UDEV_RULES_DIR=$package_rules Stagedrv > stagedrv.txt || true
grep -qx 'INFO: package was already in store.' stagedrv.txt || { cat stagedrv.txt; fail "Stagedrv's rule differs from the package's"; }

# The Camera Link example through the installed driver folder.
OmbrixCLSim -- sh -c 'cl_sdk_example "$OMBRIX_CLPROTOCOL_PORTS"' > cl.txt 2>&1 || { cat cl.txt; fail "cl_sdk_example"; }
cat cl.txt
grep -q '^Model: *RZ-107$' cl.txt && grep -q '^Gain: *16 (0 to 1023)$' cl.txt || fail "cl_sdk_example read no feature"

[ "$NETNS" = yes ] || exit 0
# The grab example through the producer GENICAM_GENTL64_PATH leads to, then the
# SDK programs, each beside the simulated GigE Vision camera in its own network.
OmbrixGevSim --width 160 --height 120 --fps 100 -- ombrix_grab --frames 100 --save last.pgm > grab.txt 2>&1 ||
  { cat grab.txt; fail "ombrix_grab"; }
cat grab.txt
grep -qx "producer $OMBRIX_CAM_ROOT/lib/OmbrixTL40.cti" grab.txt || fail "ombrix_grab loaded another producer"
grep -q '^100 frames in' grab.txt && [ "$(head -c 2 last.pgm)" = P5 ] || fail "ombrix_grab grabbed no 100 frames"
for program in ./sdk_grab_pc ./find_package/build/sdk_grab; do
  OmbrixGevSim --width 160 --height 120 --fps 100 -- "$program" 10 || fail "$program"
done
# A consumer nobody here wrote, Aravis's, through the producer GENICAM_GENTL64_PATH leads to.
if [ -x ./aravis_consumer_check ]; then
  OmbrixGevSim --width 160 --height 120 --fps 100 -- ./aravis_consumer_check --camera-clock --acquisitions 1 \
    > aravis.txt 2>&1 || { cat aravis.txt; fail "Aravis's GenTL consumer with the installed producer"; }
  cat aravis.txt
fi
EOF
# Built beside the build by the interoperability tests' fixture, when it could be.
aravis_check=$build/aravis/bin/aravis_consumer_check
if [ -x "$aravis_check" ]; then
  cp "$aravis_check" "$scratch/work"
else
  echo "Aravis was not built here (the test interop_aravis_peer): its GenTL consumer is not tried"
fi
step "from the unpacked root"
(cd "$scratch/work" && env -i HOME="$scratch/home" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
  TMPDIR="$scratch/work" OMBRIX_CAM_ROOT="$root" SCRATCH="$scratch" NETNS=$netns \
  BUILD_TREE="$build" SOURCE_TREE="$checkout" sh run.sh) || fail "the installed suite"

if [ "$mountns" = no ]; then
  echo "SKIP: installing and removing the package needs a private mount namespace (unshare --mount), which this user cannot make"
  exit 77
fi
if [ "$netns" = no ]; then
  echo "SKIP: the GigE Vision grabs need a private network namespace (unshare --net), which this user cannot make"
  exit 77
fi
echo "the installed suite works"
