#!/usr/bin/env bash
# The installed tree on its own: "cmake --install" into an empty prefix, then the installed
# programs against the installed virtual armband, with no variable naming a library folder
# and the build tree out of reach. Also a host program built through pkg-config and one
# through find_package(Norvale).
# With --debs, the tree is the Debian packages that CPack makes, checked by lintian (when
# it is there) and unpacked into an empty root. As root with NORVALE_TEST_APT_INSTALL=1
# they are then also installed on this machine with apt-get (their maintainer scripts run),
# tried there, and removed again.
# usage: installed_tree.sh BUILD_DIR [--debs]
set -euo pipefail
build=$(cd "$1" && pwd)
from_debs=${2:-}
source "$(dirname "$0")/json_shapes.sh"
work=$(mktemp -d)
sim_pid=
cleanup() {
  local status=$?
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    for _ in {1..200}; do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.05; done
  fi
  [ -n "${KEEP:-}" ] || rm -rf "$work" || true
  exit "$status"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # expect PATTERN TEXT WHAT
  grep -qE -- "$1" <<<"$2" || { printf '%s\n' "$2" >&2; fail "$3: no line matching $1"; }
}

if [ "$from_debs" = --debs ]; then
  cpack --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
  debs=("$work"/debs/*.deb)
  [ "${#debs[@]}" = 4 ] || fail "cpack made ${#debs[@]} packages, not 4: ${debs[*]}"
  if command -v lintian >/dev/null; then
    lintian --tag-display-limit 0 "${debs[@]}" >"$work/lintian.log" 2>&1 || true
    ! grep -E '^E: ' "$work/lintian.log" || fail "lintian found errors in the packages"
  else
    echo "lintian is not installed: the packages are not checked by it"
  fi
  for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$work/root"; done
  prefix=$work/root/usr
  rules=$work/root/lib/udev/rules.d
else
  prefix=$work/prefix
  rules=$work/rules
  NORVALE_UDEV_RULES_DIR=$rules cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install"; }
fi

# The layout: programs in bin/, every library in lib/norvale/, none beside the programs.
for program in norvale nvcmd bandwizard armband-sim nvhookreg; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
done
for library in qlusb5 qlcomm5 qlfirmware5 qlserial24 qlserial25 qlserial26 qlupgrade24 qlupgrade25 qlupgrade26 \
               nvmockarmband nvcmdhook; do
  [ -f "$prefix/lib/norvale/$library.so" ] || fail "lib/norvale/$library.so is not installed"
done
! ls "$prefix"/bin/*.so >/dev/null 2>&1 || fail "libraries were installed beside the programs"
for header in armband.h upgrade.h usb.h automation.h; do
  [ -f "$prefix/include/norvale/$header" ] || fail "include/norvale/$header is not installed"
done
[ -f "$rules/70-norvale-armband.rules" ] || fail "the udev rules did not go to the rules folder"
for page in norvale nvcmd bandwizard armband-sim nvhookreg; do
  [ -f "$prefix/share/man/man1/$page.1.gz" ] || fail "man page $page(1) is not installed"
done
[ -s "$prefix/share/bash-completion/completions/norvale" ] || fail "no bash completion"

# Everything below runs with a clean environment: nothing that names a library folder.
export_env=(env -i "PATH=/usr/bin:/bin" "HOME=$work/home" "TMPDIR=$work/tmp" "LANG=C.UTF-8"
            "NORVALE_SYSTEM_ROOT=$work/system" "NORVALE_DEVICE_DIR=$work/dev" "NORVALE_TIME_SCALE=10"
            "XDG_STATE_HOME=$work/state")
mkdir -p "$work/home" "$work/tmp" "$work/system"
run() { "${export_env[@]}" "$@"; }

sim_lines=$(run "$prefix/bin/armband-sim" --model VX31 --port 7 --quiet --background)
eval "$sim_lines"
sim_pid=$ARMBAND_SIM_PID
[ -e "$work/dev/com7" ] || fail "the virtual armband made no com7 in its device folder"

out=$(run "$prefix/bin/norvale" ports) || fail "norvale ports: exit $?"
expect '^COM7 +/dev/pts/[0-9]+ +VX31 +26 +16 +armband' "$out" "norvale ports"
out=$(run "$prefix/bin/norvale" --json ports) || fail "norvale --json ports: exit $?"
expect '^\{"device":"/dev/pts/[0-9]+","event":"port","generation":26,"kind":"armband","model":"VX31","port":"COM7","port_type":16\}$' \
  "$out" "norvale --json ports"
expect '^\{"count":1,"event":"result","ok":true,"status":0\}$' "$out" "norvale --json ports"
check_json_shapes ports "$out" || fail "norvale --json ports: shapes"

out=$(run "$prefix/bin/norvale" cmd COM7 "get version") || fail "norvale cmd: exit $?"
expect '^Version: 11\.00\.03' "$out" "norvale cmd"
out=$(run "$prefix/bin/nvcmd" --port COM7 "get battery") || fail "nvcmd: exit $?"
expect 'Battery' "$out" "nvcmd"
# A protocol library of another generation than the armband's is warned about.
out=$(run "$prefix/bin/nvcmd" --port COM7 --library qlserial24.dll "get version" 2>&1 >/dev/null) || true
expect '^nvcmd: warning: qlserial24.dll speaks generation 24, but the armband on COM7 is a VX31 \(generation 26\)' \
  "$out" "nvcmd --library qlserial24.dll"

out=$(run "$prefix/bin/norvale" doctor COM7) || fail "norvale doctor COM7: exit $?"
expect "^ok +- +libraries +qlusb5, qlcomm5, qlfirmware5 in $prefix/lib/norvale/" "$out" "norvale doctor"
status=0
out=$(run "$prefix/bin/norvale" doctor COM9) || status=$?
[ "$status" = 1 ] || fail "norvale doctor on a missing device: exit $status, not 1"
expect '^fail +COM9 +device-node' "$out" "norvale doctor COM9"

out=$(run "$prefix/bin/norvale" --quiet retrieve COM7 --output "$work/day.txt") || fail "norvale retrieve: exit $?"
[ -s "$work/day.txt" ] || fail "norvale retrieve wrote no file"

out=$(run "$prefix/bin/bandwizard" --unattended 2>&1) || { status=$?; printf '%s\n' "$out" >&2; fail "bandwizard --unattended: exit $status"; }
expect 'The firmware upgrade was successful' "$out" "bandwizard --unattended"
# The armband runs the carried firmware now: nothing to do, unless forced.
status=0
out=$(run "$prefix/bin/norvale" --json upgrade COM7 2>/dev/null) || status=$?
[ "$status" = 6 ] || fail "norvale upgrade of an up-to-date armband: exit $status, not 6"
expect '"nothing_to_do":true' "$(tail -n 1 <<<"$out")" "norvale --json upgrade, nothing to do"
check_json_shapes upgrade "$out" || fail "norvale --json upgrade, nothing to do: shapes"
out=$(run "$prefix/bin/norvale" --json upgrade --force COM7 2>/dev/null) || fail "norvale upgrade --force: exit $?"
expect '^\{.*"event":"result".*"ok":true.*"status":0' "$(tail -n 1 <<<"$out")" "norvale --json upgrade"
check_json_shapes upgrade "$out" || fail "norvale --json upgrade: shapes"

# A host program through pkg-config: its run path finds the libraries, and the dispatch
# library finds the generation library beside itself.
cat >"$work/host.c" <<'C'
#include <stdio.h>
#include <norvale/armband.h>
int main(void) {
  char reply[256];
  int n = SendCommand("COM7", 14, 0xFFFFFFFFu, 0, NULL, "get version", reply, sizeof reply - 1);
  if (n < 0) { printf("SendCommand: %d\n", n); return 1; }
  printf("%.*s\n", n, reply);
  return 0;
}
C
flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs norvale) || fail "pkg-config norvale"
cc -o "$work/host" "$work/host.c" $flags || fail "building a host program through pkg-config"
out=$(run "$work/host") || { status=$?; printf '%s\n' "$out" >&2; fail "the pkg-config host program: exit $status"; }
expect '^Version: ' "$out" "the pkg-config host program"

# The same through find_package(Norvale).
mkdir -p "$work/cmake-host"
cp "$work/host.c" "$work/cmake-host/host.c"
cat >"$work/cmake-host/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(host C)
find_package(Norvale 0.1 REQUIRED)
add_executable(host host.c)
target_link_libraries(host PRIVATE Norvale::qlcomm5)
set_target_properties(host PROPERTIES BUILD_RPATH "${Norvale_LIBRARY_DIR}")
CM
cmake -S "$work/cmake-host" -B "$work/cmake-host/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER_LAUNCHER= >"$work/cmake-host.log" 2>&1 &&
  cmake --build "$work/cmake-host/build" >>"$work/cmake-host.log" 2>&1 ||
  { cat "$work/cmake-host.log" >&2; fail "building a host program through find_package(Norvale)"; }
out=$(run "$work/cmake-host/build/host") || { status=$?; printf '%s\n' "$out" >&2; fail "the find_package host program: exit $status"; }
expect '^Version: ' "$out" "the find_package host program"

# The packages installed with apt-get: the maintainer scripts run, the programs in /usr
# work against the installed virtual armband with nothing naming a library folder, and
# removing them leaves nothing behind.
if [ "$from_debs" = --debs ] && [ "${NORVALE_TEST_APT_INSTALL:-}" = 1 ]; then
  [ "$(id -u)" = 0 ] || fail "NORVALE_TEST_APT_INSTALL=1 needs root"
  apt_start=$SECONDS
  kill "$sim_pid" 2>/dev/null || true
  names=(norvale norvale-wizard norvale-dev norvale-sim)
  installed() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null; }
  for name in "${names[@]}"; do
    [ "$(installed "$name")" != installed ] || fail "$name is installed already: remove it before this test"
  done
  # A rules file that no package owns (an earlier cmake --install) is put back afterwards.
  system_rules=/lib/udev/rules.d/70-norvale-armband.rules
  kept_rules=
  if [ -e "$system_rules" ] && ! dpkg -S "$system_rules" >/dev/null 2>&1; then
    kept_rules=$work/kept.rules
    cp -p "$system_rules" "$kept_rules"
  fi
  remove_packages() {
    DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q "${names[@]}" >>"$work/apt.log" 2>&1
    if [ -n "$kept_rules" ]; then cp -p "$kept_rules" "$system_rules"; kept_rules=; fi
  }
  trap 'remove_packages || true; cleanup' EXIT
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${debs[@]}" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get install of the packages"; }
  for name in "${names[@]}"; do
    [ "$(installed "$name")" = installed ] || { cat "$work/apt.log" >&2; fail "$name is not configured"; }
  done
  grep -q '^Setting up norvale ' "$work/apt.log" || fail "apt-get did not set up norvale"
  [ -f "$system_rules" ] && dpkg -S "$system_rules" >/dev/null || fail "the package did not install the udev rules"

  export_env=(env -i "PATH=/usr/bin:/bin" "HOME=$work/home" "TMPDIR=$work/tmp" "LANG=C.UTF-8"
              "NORVALE_SYSTEM_ROOT=$work/apt-system" "NORVALE_DEVICE_DIR=$work/apt-dev" "NORVALE_TIME_SCALE=10"
              "XDG_STATE_HOME=$work/apt-state")
  eval "$(run /usr/bin/armband-sim --model VX35 --port 8 --quiet --background)"
  sim_pid=$ARMBAND_SIM_PID
  out=$(run /usr/bin/norvale ports) || fail "the installed norvale ports: exit $?"
  expect '^COM8 +/dev/pts/[0-9]+ +VX35 +26 +8 +armband' "$out" "the installed norvale ports"
  out=$(run /usr/bin/bandwizard --unattended 2>&1) ||
    { status=$?; printf '%s\n' "$out" >&2; fail "the installed bandwizard --unattended: exit $status"; }
  expect 'The firmware upgrade was successful' "$out" "the installed bandwizard --unattended"
  kill "$sim_pid"
  sim_pid=

  remove_packages || { cat "$work/apt.log" >&2; fail "apt-get remove of the packages"; }
  for name in "${names[@]}"; do
    [ "$(installed "$name")" != installed ] || fail "$name is still installed"
  done
  leftovers=(/usr/bin/norvale /usr/bin/bandwizard /usr/bin/armband-sim /usr/lib/norvale /usr/include/norvale)
  [ -e "$work/kept.rules" ] || leftovers+=("$system_rules")
  for file in "${leftovers[@]}"; do
    [ ! -e "$file" ] || fail "$file is left after the packages were removed"
  done
  echo "packages: installed with apt-get, tried and removed in $((SECONDS - apt_start)) s"
fi
echo "installed tree: every check passed"
