#!/usr/bin/env bash
# Lists what the code outside platform/ includes of the system, and fails on what it may not:
#
# - Only platform/ talks to the operating system. Elsewhere an #include <...> names a
#   standard C++ header, a C header of fixed-width types (the public C headers need them),
#   or a header of a third-party library named below. Test code (tests/, bench/, fuzz/)
#   stages the world the code runs in (pseudo-terminals, child processes, file modes): its
#   system headers are listed, not refused.
# - A module is reached through its headers: outside the test code, an #include "..."
#   names "norvale/..." or a header in the including file's own folder.
#
# scripts/check_includes.allow names the places that break a rule today ("path: <header>"
# or 'path: "header"'); the check fails on any other. An entry that no longer matches is
# reported, so that the list only shrinks.
set -euo pipefail
cd "$(dirname "$0")/.."

allow_file=scripts/check_includes.allow

standard_cpp='algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat
charconv chrono cinttypes climits clocale cmath codecvt compare complex concepts
condition_variable coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring
ctime cuchar cwchar cwctype deque exception execution filesystem format forward_list
fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator
latch limits list locale map memory memory_resource mutex new numbers numeric optional
ostream queue random ranges ratio regex scoped_allocator semaphore set shared_mutex
source_location span sstream stack stdexcept stop_token streambuf string string_view
syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map
unordered_set utility valarray variant vector version'
fixed_width_c='stdint.h stddef.h stdbool.h'
# Third-party headers by name or by folder: Qt, CLI11, JSON, test and benchmark frameworks,
# the Java native interface, SQLite, EDF.
third_party_re='^(Q[A-Za-z0-9]*|Qt[A-Za-z]*/.*|CLI/.*|nlohmann/.*|gtest/.*|gmock/.*|benchmark/.*|jni\.h|jni_md\.h|sqlite3\.h|edflib\.h)$'

declare -A allowed_system=()
for h in $standard_cpp $fixed_width_c; do allowed_system[$h]=1; done

declare -A known=()
declare -A seen=()
if [[ -f $allow_file ]]; then
  while IFS= read -r line; do
    line=${line%%#*}
    line=$(echo "$line" | sed 's/[[:space:]]*$//')
    [[ -n $line ]] && known[$line]=1
  done <"$allow_file"
fi

failures=0
listed=0
refuse() {
  if [[ -n ${known[$1]:-} ]]; then
    seen[$1]=1
  else
    echo "check_includes: $1 $2" >&2
    failures=$((failures + 1))
  fi
}
while IFS=: read -r file hit; do
  case $file in
    platform/*) continue ;;
    tests/* | bench/* | fuzz/*) test_code=1 ;;
    *) test_code=0 ;;
  esac
  if [[ $hit =~ ^\<(.*)\>$ ]]; then
    header=${BASH_REMATCH[1]}
    [[ -n ${allowed_system[$header]:-} || $header =~ $third_party_re ]] && continue
    echo "  $file: <$header>"
    listed=$((listed + 1))
    ((test_code)) || refuse "$file: <$header>" "is an operating system header outside platform/"
  elif ((!test_code)); then
    header=${hit:1:${#hit}-2}
    [[ $header == norvale/* ]] && continue
    [[ $header != */* && -f $(dirname "$file")/$header ]] && continue
    refuse "$file: \"$header\"" "does not name its module (\"norvale/<module>/...\")"
  fi
done < <(git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
         xargs -0 grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' |
         sed -E 's/^([^:]*):[[:space:]]*#[[:space:]]*include[[:space:]]*([<"][^>"]*[>"]).*/\1:\2/')

for entry in "${!known[@]}"; do
  [[ -z ${seen[$entry]:-} ]] && echo "check_includes: '$entry' in $allow_file no longer occurs: remove it" >&2
done
echo "check_includes: $listed system headers outside platform/ (those of tests/, bench/ and fuzz/ are allowed)"
if ((failures)); then
  echo "check_includes: $failures includes not allowed" >&2
  exit 1
fi
