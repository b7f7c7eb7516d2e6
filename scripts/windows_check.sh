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
# The names a .def list exports, and those a DLL does, one a line.
def_exports() { sed 's/;.*//' "$1" | awk '$1 != "" && $1 != "LIBRARY" && $1 != "EXPORTS" && NF==1 {print $1}'; }
dll_exports() {  # objdump dll
  "$1" -p "$2" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort
}
check_exports() {  # objdump build-dir
  local objdump=$1 dir=$2 decorate=$3 failed=0
  for def in serial/qlserial2[456].def upgrade/qlupgrade2[456].def dispatch/qlcomm5.def dispatch/qlfirmware5.def usb/qlusb5.def; do
    local name want have
    name=$(basename "$def" .def)
    want=$(def_exports "$def" | sort)
    have=$(dll_exports "$objdump" "$dir/bin/$name.dll")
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
# Wine keeps the running object table in its rpcss service, which services.exe ends when it
# has not reported itself started within ServicesPipeTimeout (10 s): in a fresh prefix on
# a loaded machine it may not have, and a process that then finds the table unstarted never
# reaches it. A longer time-out, taken when the prefix's services start again, and rpcss
# started before the tests.
wine reg add 'HKLM\System\CurrentControlSet\Control' /v ServicesPipeTimeout /t REG_DWORD /d 120000 /f \
  >/dev/null 2>&1
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1
for _ in {1..10}; do
  timeout 60 wine net start rpcss >"$work/rpcss.txt" 2>&1 || true
  grep -q "already running" "$work/rpcss.txt" && break
  sleep 0.5
done

# The virtual armband writes its device keys into an emulated registry, in the registry
# export format, which is then imported into the prefix's own registry.
mkdir -p "$work/system"
eval "$(NORVALE_SYSTEM_ROOT=$work/system build/bin/armband-sim --model VX31 --port 7 \
          --device-dir "$WINEPREFIX/dosdevices" --quiet --background)"
sim_pid=$ARMBAND_SIM_PID
wine regedit /S "Z:${work//\//\\}\\system\\registry.reg"

wine build-win64/bin/nv_wine_unit_tests.exe --gtest_brief=1
wine build-win64/bin/nv_wine_dll_tests.exe --gtest_brief=1

# Driver folders under Wine: Wine makes no reparse points, so the links that a folder of
# our own must refuse are Unix ones planted here.
links=$work/links elsewhere=$work/elsewhere
mkdir -p "$links" "$elsewhere"
printf kept >"$elsewhere/kept"
ln -s "$elsewhere" "$links/folder-link"
ln -s "$elsewhere/kept" "$links/file-link"
ln -s "$elsewhere/new" "$links/dangling"
NV_WINE_LINKS="Z:${links//\//\\}" NV_WINE_LINKS_TARGET="Z:${elsewhere//\//\\}" \
  wine build-win64/bin/nv_wine_unit_tests.exe --gtest_brief=1 --gtest_filter='WinOwnFolderLinks.*'
echo "== resources: each DLL carries its own as the system's resources"
# TYPE:ID:LANGUAGE of every resource the resource compiler reads back out of a module (it
# fails on a module without any).
resources_of() {  # windres module
  { "$1" -i "$2" -O rc 2>/dev/null || true; } | awk '
    /^LANGUAGE/ { gsub(",", ""); language = $2 + 1024 * $3 }
    /^STRINGTABLE/ { strings = 1 }
    /^END/ { strings = 0 }
    strings && /^  [0-9]+, / { sub(",", "", $1); print "STRING:" $1 ":" language }
    /^[0-9]+ "[A-Z0-9_]+"$/ { gsub("\"", "", $2); print $2 ":" $1 ":" language }' | sort
}
declare -A carried=(
  [qlcomm5]="STRING:1:1033 STRING:3:1033 STRING:4:1033 STRING:5:1033"
  [qlfirmware5]="STRING:1:1033 STRING:3:1033 STRING:4:1033 STRING:5:1033"
  [qlupgrade24]="IMAGE:101:0" [qlupgrade25]="IMAGE:101:0" [qlupgrade26]="IMAGE:101:0"
  [qlusb5]="WINMIDGE2:127:0 WINMIDGE2:128:0 FTDI2:105:0 FTDI2:107:0 FTDI2:121:0 FTDI2:122:0
            $(echo FTDI2_I386:{104,106,110,111,112,124,125,126}:0 FTDI2_AMD64:{104,106,110,111,112,124,125,126}:0)"
  [qlserial24]="" [qlserial25]="" [qlserial26]=""
)
for arch in x86_64:build-win64 i686:build-win32; do
  for name in "${!carried[@]}"; do
    dll=${arch#*:}/bin/$name.dll
    want=$(tr -s ' \n' '\n' <<<"${carried[$name]}" | sed '/^$/d' | sort)
    have=$(resources_of "${arch%%:*}-w64-mingw32-windres" "$dll")
    if [ -n "$want" ] && ! "${arch%%:*}-w64-mingw32-objdump" -h "$dll" | grep -q '\.rsrc'; then
      echo "$dll: no resource section"; exit 1
    fi
    if [ "$want" != "$have" ]; then
      echo "$dll: resources differ:"; diff <(echo "$want") <(echo "$have") || true; exit 1
    fi
  done
done
echo "resources ok"
# The programs under Wine: nvcmd, norvale and bandwizard --unattended against the VX31 on
# COM7, as a person or a script runs them there.
echo "== the programs under Wine"
programs_started=$SECONDS
programs_failed=0
fail() { echo "FAILED: $*"; programs_failed=1; }
# Runs a program (Windows or Linux) into out and status; a Windows program's line ends
# ("\r\n") are read as Linux ones.
# Through a file: a process the program starts in turn (Wine's desktop process) may keep a
# pipe open long after the program ended.
run() {
  status=0
  "$@" >"$work/run.out" 2>&1 </dev/null || status=$?
  out=$(<"$work/run.out")
  out=${out//$'\r'/}
}
expect() {  # what, wanted status, pattern
  [ "$status" = "$2" ] || fail "$1: exit $status, not $2"
  grep -Eq -- "$3" <<<"$out" || { fail "$1: expected /$3/ in:"; echo "$out"; }
}
run wine build-win64/bin/norvale.exe ports
expect "norvale ports" 0 '^COM7 +- +VX31 +26 +16 +armband'
run wine build-win64/bin/nvcmd.exe --port COM7 "get version"
expect "nvcmd" 0 '^Version: 11\.00\.03'
run wine build-win64/bin/norvale.exe cmd com7 "get version"
expect "norvale cmd" 0 '^Version: 11\.00\.03'
# A name that is no port: the very words and status of the Linux build.
for command in "nvcmd --port" "norvale cmd"; do
  read -r program option <<<"$command"
  run "build/bin/$program" $option 'no port' "get version"
  linux="$out (status $status)"
  run wine "build-win64/bin/$program.exe" $option 'no port' "get version"
  windows="$out (status $status)"
  [ "$linux" = "$windows" ] || fail "$program, a bad port name: Linux '$linux', Windows '$windows'"
done
run wine build-win64/bin/norvale.exe doctor
expect "norvale doctor" 1 'the check-up is not supported on this system'

# The unattended upgrade, end to end: the armband and the program on one quick clock. The
# armband restarts in its bootloader on a new pseudo-terminal, which com7 must still reach.
kill "$sim_pid"
for _ in {1..200}; do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.05; done
export NORVALE_TIME_SCALE=20
eval "$(NORVALE_SYSTEM_ROOT=$work/system build/bin/armband-sim --model VX31 --port 7 \
          --device-dir "$WINEPREFIX/dosdevices" --quiet --background)"
sim_pid=$ARMBAND_SIM_PID
run wine build-win64/bin/bandwizard.exe --unattended --port COM7 --json
out=$(grep '"event":"result"' <<<"$out" || true)
expect "bandwizard --unattended" 0 '"ok":true.*"status":0'
# The journal lands in the user's local application data, and goes once the upgrade is done.
expect "the journal" 0 '"journal":"C:\\\\users\\\\[^"]+\\\\AppData\\\\Local\\\\norvale\\\\upgrade-[0-9]+\.journal"'
expect "the journal" 0 '"journal_outcome":"removed"'
[ -n "$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/norvale' -type d)" ] ||
  fail "no journal folder in the user's local application data"
run wine build-win64/bin/nvcmd.exe --port COM7 "get version"
expect "the armband after the upgrade" 0 '^Version: 11\.00\.07'
# Every armband at once: norvale runs one child norvale per armband and reads its lines.
run wine build-win64/bin/norvale.exe --json upgrade --all --force
expect "norvale upgrade --all" 0 '"event":"armband".*"ok":true.*"port":"COM7"'
expect "norvale upgrade --all" 0 '"armbands":1,"event":"result","failed":0,"ok":true,"status":0'
unset NORVALE_TIME_SCALE
[ "$programs_failed" = 0 ] || exit 1
echo "programs ok ($((SECONDS - programs_started)) s)"
echo "== hook objects: in-process automation servers"
# Each exports its .def list and the entries the system's automation and regsvr32 look up
# (on i686 undecorated too); nv_wine_dll_tests registered them with regsvr32 above.
for pair in "x86_64-w64-mingw32-objdump build-win64" "i686-w64-mingw32-objdump build-win32"; do
  read -r objdump dir <<<"$pair"
  for name in nvmockarmband nvcmdhook; do
    want=$( (def_exports "hookobj/$name.def"
             printf '%s\n' DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer) | sort)
    have=$(dll_exports "$objdump" "$dir/bin/$name.dll")
    if [ "$want" != "$have" ]; then
      echo "$name.dll ($dir) exports differ:"; diff <(echo "$want") <(echo "$have") || true; exit 1
    fi
  done
done
echo "hook objects ok"
echo "windows check: all passed"
