#!/usr/bin/env bash
# The completion scripts that norvale makes: bash's, loaded into a shell, completes the
# subcommands, each subcommand's options, file names only after the options that take one,
# the shells after "completion"; zsh's and fish's parse (when those shells are installed).
# usage: completions.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
"$bin/norvale" completion bash >"$work/norvale.bash"
mkdir "$work/here" && touch "$work/here/day.txt"

# What bash completes for the words typed (the last one being completed), in the order given.
completed() {
  (cd "$work/here" && PATH=$bin:$PATH bash --norc -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _norvale; printf "%s\n" "${COMPREPLY[@]}" | sort -u | tr "\n" " "' bash "$work/norvale.bash" "$@")
}

registered=$(bash --norc -c 'source "$1"; complete -p norvale' bash "$work/norvale.bash")
[ "$registered" = "complete -F _norvale norvale" ] || fail "bash: norvale is registered as: $registered"

# WORDS TYPED (| between words; the last is completed) | WHAT MUST BE OFFERED | WHAT MUST NOT
cases=(
  "norvale||ports doctor cmd retrieve convert upgrade restart completion --json --version|day.txt"
  "norvale|ports|--w|--watch|day.txt"
  "norvale|ports|--watch||--help --json|day.txt"
  "norvale|retrieve|--output||day.txt|--json"
  "norvale|upgrade|--force|--|--image --all|day.txt"
  "norvale|upgrade|--image|d|day.txt|"
  "norvale|completion||bash zsh fish|day.txt --json"
  "norvale|cmd|--host|||"
)
status=0
for row in "${cases[@]}"; do
  IFS="|" read -r -a fields <<<"$row|end"
  # The words are every field but the last two (and the end mark).
  n=${#fields[@]}
  words=("${fields[@]:0:n-3}") offered=${fields[n-3]} absent=${fields[n-2]}
  got=" $(completed "${words[@]}")"
  for w in $offered; do [[ $got == *" $w "* ]] || { echo "FAIL: bash: ${words[*]}: no $w in:$got" >&2; status=1; }; done
  for w in $absent; do [[ $got != *" $w "* ]] || { echo "FAIL: bash: ${words[*]}: $w in:$got" >&2; status=1; }; done
  [ -n "$offered" ] || [ -z "${got// /}" ] || { echo "FAIL: bash: ${words[*]}: offered:$got" >&2; status=1; }
done

if command -v zsh >/dev/null; then
  "$bin/norvale" completion zsh >"$work/_norvale"
  zsh -n "$work/_norvale" || { echo "FAIL: zsh: the script does not parse" >&2; status=1; }
else
  echo "zsh is not installed: its script is not checked"
fi
if command -v fish >/dev/null; then
  "$bin/norvale" completion fish >"$work/norvale.fish"
  fish --no-execute "$work/norvale.fish" || { echo "FAIL: fish: the script does not parse" >&2; status=1; }
  # Loaded, it offers the subcommands.
  got=$(HOME=$work fish --no-config -c "source $work/norvale.fish; complete -C 'norvale '" 2>&1 | cut -f1 | tr '\n' ' ')
  for w in ports doctor cmd retrieve upgrade; do
    [[ " $got" == *" $w "* ]] || { echo "FAIL: fish: no $w in: $got" >&2; status=1; }
  done
else
  echo "fish is not installed: its script is not checked"
fi
[ $status = 0 ] || exit 1
echo "completions: every check passed"
