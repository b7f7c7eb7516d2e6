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
cmake --build --preset ci --target embed_resources make_firmware armband-sim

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
for _ in {1..20}; do
  timeout 150 wine net start rpcss >"$work/rpcss.txt" 2>&1 || true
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
echo "== hook objects: in-process automation servers"
# Each exports its .def list and the entries the system's automation and regsvr32 look up
# (on i686 undecorated too); nv_wine_dll_tests registered them with regsvr32 above.
for pair in "x86_64-w64-mingw32-objdump build-win64" "i686-w64-mingw32-objdump build-win32"; do
  read -r objdump dir <<<"$pair"
  for name in nvmockarmband nvcmdhook; do
    want=$( (sed 's/;.*//' "hookobj/$name.def" | awk '$1 != "" && $1 != "LIBRARY" && $1 != "EXPORTS" && NF==1 {print $1}';
             printf '%s\n' DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer) | sort)
    have=$("$objdump" -p "$dir/bin/$name.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
           sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
    if [ "$want" != "$have" ]; then
      echo "$name.dll ($dir) exports differ:"; diff <(echo "$want") <(echo "$have") || true; exit 1
    fi
  done
done
echo "hook objects ok"
echo "windows check: all passed"
