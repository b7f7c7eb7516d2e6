#!/usr/bin/env bash
# The Windows build: cross-builds the deliverable DLLs for x86-64 and i686 with mingw-w64,
# holds each DLL's exports to its .def list (i686: the Java natives as _Name@N), and runs
# the Windows tests under Wine in a fresh prefix: the unit tests, then the DLL tests
# against a virtual armband (VX31) served natively on COM7 through the prefix's
# dosdevices/com7 and registered in the prefix's registry. i686 programs cannot run on
# this kernel, so that build is only compiled.
set -euo pipefail
cd "$(dirname "$0")/.."
export JAVA_HOME=${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
root=$PWD

echo "== native tools and the virtual armband"
[ -f build/build.ninja ] || cmake --preset ci >/dev/null
cmake --build --preset ci --target embed_resources make_firmware armband-sim nvcmd norvale qlserial26

for preset in win64 win32; do
  echo "== cross build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

echo "== exports: each DLL exactly its .def list"
check_exports() {  # objdump build-dir
  local objdump=$1 dir=$2 decorate=$3 failed=0
  for def in serial/qlserial2[456].def upgrade/qlupgrade2[456].def dispatch/qlcomm5.def dispatch/qlfirmware5.def usb/qlusb5.def; do
    local name want have
    name=$(basename "$def" .def)
    want=$(sed 's/;.*//' "$def" | awk 'NR>0 && $1 != "" && $1 != "LIBRARY" && $1 != "EXPORTS" && NF==1 {print $1}' | sort)
    have=$("$objdump" -p "$dir/bin/$name.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
           sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
    if [ "$decorate" = yes ]; then
      # Compared without the decoration; that every native has it is checked below.
      if grep '^Java_' <<<"$have" | grep -q .; then
        echo "$name: undecorated Java natives on i686"; failed=1
      fi
      have=$(sed -E 's/^_(Java_[A-Za-z0-9_]+)@[0-9]+$/\1/' <<<"$have" | sort)
    fi
    if [ "$want" != "$have" ]; then
      echo "$name.dll ($dir) exports differ from $def:"; diff <(echo "$want") <(echo "$have") || true; failed=1
    fi
  done
  return $failed
}
check_exports x86_64-w64-mingw32-objdump build-win64 no
check_exports i686-w64-mingw32-objdump build-win32 yes
echo "exports ok"

echo "== tests under Wine"
tmp=${TMPDIR:-/tmp}
work=$(mktemp -d "$tmp/wine-check.XXXXXX")
# Wine leaves files of its own in the temporary folder: this run's go with it.
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
sim_pid=
cleanup() {
  local status=$?
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    for _ in {1..200}; do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.05; done
  fi
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$work" || true
  exit "$status"
}
trap cleanup EXIT
# One server for the whole run, its own output (object dumps when it ends) set aside.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1
wineboot -i >/dev/null 2>&1

# The virtual armband writes its device keys into an emulated registry, in the registry
# export format, which is then imported into the prefix's own registry.
mkdir -p "$work/system"
eval "$(NORVALE_SYSTEM_ROOT=$work/system build/bin/armband-sim --model VX31 --port 7 \
          --device-dir "$WINEPREFIX/dosdevices" --quiet --background)"
sim_pid=$ARMBAND_SIM_PID
wine regedit /S "Z:${work//\//\\}\\system\\registry.reg"

wine build-win64/bin/nv_wine_unit_tests.exe --gtest_brief=1
wine build-win64/bin/nv_wine_dll_tests.exe --gtest_brief=1

# The programs under Wine: nvcmd, norvale and bandwizard --unattended against the VX31 on
# COM7, as a person or a script runs them there.
echo "== the programs under Wine"
programs_started=$SECONDS
programs_failed=0
expect() {  # what, pattern, text
  if ! grep -Eq -- "$2" <<<"$3"; then
    echo "FAILED: $1: expected /$2/ in:"; echo "$3"; programs_failed=1
  fi
}
out=$(wine build-win64/bin/norvale.exe ports 2>&1) || expect "norvale ports: exit $?" '^$' "$out"
expect "norvale ports" '^COM7 +- +VX31 +26 +16 +armband' "$out"
out=$(wine build-win64/bin/nvcmd.exe --port COM7 "get version" 2>&1) || expect "nvcmd: exit $?" '^$' "$out"
expect "nvcmd" '^Version: 11\.00\.03' "$out"
out=$(wine build-win64/bin/norvale.exe cmd com7 "get version" 2>&1) || expect "norvale cmd: exit $?" '^$' "$out"
expect "norvale cmd" '^Version: 11\.00\.03' "$out"
# A name that is no port: the very words (and status) of the Linux build.
for program in nvcmd; do
  linux=$(build/bin/$program --port 'no port' "get version" 2>&1 >/dev/null; echo "status $?")
  windows=$(wine build-win64/bin/$program.exe --port 'no port' "get version" 2>&1 >/dev/null; echo "status $?")
  [ "$linux" = "$windows" ] || { echo "FAILED: $program, a bad port name: Linux '$linux', Windows '$windows'"; programs_failed=1; }
done
linux=$(build/bin/norvale cmd 'no port' "get version" 2>&1; echo "status $?")
windows=$(wine build-win64/bin/norvale.exe cmd 'no port' "get version" 2>&1; echo "status $?")
[ "$linux" = "$windows" ] || { echo "FAILED: norvale cmd, a bad port name: Linux '$linux', Windows '$windows'"; programs_failed=1; }
out=$(wine build-win64/bin/norvale.exe doctor 2>&1; echo "status $?")
expect "norvale doctor" 'not supported on this system' "$out"
expect "norvale doctor" '^status 1$' "$out"

# The unattended upgrade, end to end: the armband and the program on one quick clock. The
# armband restarts in its bootloader on a new pseudo-terminal, which com7 must still reach.
kill "$sim_pid"
for _ in {1..200}; do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.05; done
export NORVALE_TIME_SCALE=20
eval "$(NORVALE_SYSTEM_ROOT=$work/system build/bin/armband-sim --model VX31 --port 7 \
          --device-dir "$WINEPREFIX/dosdevices" --quiet --background)"
sim_pid=$ARMBAND_SIM_PID
status=0
out=$(wine build-win64/bin/bandwizard.exe --unattended --port COM7 --json 2>&1) || status=$?
[ "$status" = 0 ] || { echo "FAILED: bandwizard --unattended: exit $status"; programs_failed=1; }
result=$(grep '"event":"result"' <<<"$out" || true)
expect "bandwizard --unattended" '"ok":true' "$result"
expect "bandwizard --unattended" '"status":0' "$result"
# The journal lands in the user's local application data, and goes once the upgrade is done.
expect "the journal" '"journal":"C:\\\\users\\\\[^"]+\\\\AppData\\\\Local\\\\norvale\\\\upgrade-[0-9]+\.journal"' "$result"
expect "the journal" '"journal_outcome":"removed"' "$result"
journals=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/norvale' -type d | head -n 1)
[ -n "$journals" ] || { echo "FAILED: no journal folder in the user's local application data"; programs_failed=1; }
out=$(wine build-win64/bin/nvcmd.exe --port COM7 "get version" 2>&1) || expect "nvcmd after the upgrade: exit $?" '^$' "$out"
expect "the armband after the upgrade" '^Version: 11\.00\.07' "$out"
unset NORVALE_TIME_SCALE
[ "$programs_failed" = 0 ] || exit 1
echo "programs ok ($((SECONDS - programs_started)) s)"
echo "windows check: all passed"
