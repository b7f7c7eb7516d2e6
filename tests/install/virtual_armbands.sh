# Sourced by the tests that run the programs against virtual armbands on an emulated system
# of their own: a work folder, removed at the end with every armband started there; fail;
# start_armband MODEL PORT [OPTIONS...]. Needs $bin, the programs' folder.
work=$(mktemp -d)
pids=()
# The armbands are waited for, since one removes its device keys as it ends and the folder
# would not go whole; the script's own status stands.
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in {1..200}; do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  done
  rm -rf "$work" || true
  exit "$status"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export NORVALE_SYSTEM_ROOT=$work/system NORVALE_DEVICE_DIR=$work/dev TMPDIR=$work/tmp XDG_STATE_HOME=$work/state
export NORVALE_TIME_SCALE=${NORVALE_TIME_SCALE:-10}
mkdir -p "$TMPDIR"

# Serves in the background until the end; its process id is last in $pids.
start_armband() {
  local model=$1 port=$2
  shift 2
  eval "$("$bin/armband-sim" --model "$model" --port "$port" --quiet --background "$@" 2>/dev/null)" >/dev/null
  pids+=("$ARMBAND_SIM_PID")
}
