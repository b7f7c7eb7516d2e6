# The documented JSON objects of norvale (man norvale, "JSON OUTPUT"), as one table, for the
# tests to source: check_json_shapes SUBCOMMAND OUTPUT checks that every line of OUTPUT is
# an object with an "event", that the objects of each kind carry their documented keys with
# their types, and that the last line is the run's result.
# Needs jq.

# KIND (or SUBCOMMAND:KIND, which comes first) and its keys as NAME:TYPE (jq's type names);
# NAME|NAME: one of them at least; TYPE|TYPE: either type.
json_shapes=(
  "port              port:string device:string model:string generation:number port_type:number kind:string"
  "added             port:string device:string model:string generation:number port_type:number kind:string"
  "removed           port:string device:string model:string generation:number port_type:number kind:string"
  "check             check:string port:string|null verdict:string detail:string"
  "reply             port:string command:string ok:boolean result:number reply|error:string"
  "progress          percent:number text:string done:boolean"
  "armband           port:string model:string ok:boolean status:number"
  "upgrade:page      page:string texts:array"
  "upgrade:scan      ports:array texts:array"
  "upgrade:stage     end:number text_id:number text:string position:number"
  "upgrade:progress  percent:number position:number"
  "upgrade:message   id:number text:string"
  "result            ok:boolean status:number"
  "ports:result      count:number"
  "doctor:result     failed:number warnings:number"
  "cmd:result        failed:number"
  "retrieve:result   port:string messages:array"
  "convert:result    input:string messages:array"
  "upgrade:result    port:string port_type:number journal_outcome|nothing_to_do:string|boolean"
  "restart:result    port:string result:number"
  "fleet:result      armbands:number failed:number"
)

# The keys of KIND for SUBCOMMAND; empty when the kind is not documented.
json_shape_of() {
  local subcommand=$1 kind=$2 row
  for row in "${json_shapes[@]}"; do
    [ "${row%% *}" = "$subcommand:$kind" ] && { echo "${row#* }"; return; }
  done
  for row in "${json_shapes[@]}"; do
    [ "${row%% *}" = "$kind" ] && { echo "${row#* }"; return; }
  done
}

# check_json_shapes SUBCOMMAND OUTPUT [unended]: prints what is wrong and returns 1, or
# returns 0. "unended": the output of a run that was stopped (ports --watch), no result.
# A result also carries the keys of the plain "result" row; a result that is not ok and
# says why in "error" need not carry its subcommand's keys.
check_json_shapes() {
  local subcommand=$1 output=$2 ended=${3:-ended} typed
  typed=$(jq -r 'if type == "object" and (.event | type) == "string"
                 then ([.event] + (to_entries | map("\(.key):\(.value | type)"))) | join(" ")
                 else "NOT-AN-EVENT" end' <<<"$output" 2>&1) || {
    printf '%s\n%s\n' "$output" "$typed" >&2
    echo "json $subcommand: a line is no JSON" >&2
    return 1
  }
  local line kind keys wanted names types name found ok=0
  while IFS= read -r line; do
    kind=${line%% *}
    if [ "$kind" = NOT-AN-EVENT ]; then
      echo "json $subcommand: a line is no object with an \"event\"" >&2
      ok=1
      continue
    fi
    keys=" ${line#* } "
    wanted=$(json_shape_of "$subcommand" "$kind")
    if [ "$kind" = result ]; then
      if [[ $keys == *" ok:false "* && $keys == *" error:string "* ]]; then
        wanted="$(json_shape_of "" result) error:string"
      else
        wanted="$(json_shape_of "" result) $(json_shape_of "$subcommand" result)"
      fi
    fi
    if [ -z "$wanted" ]; then
      echo "json $subcommand: undocumented kind \"$kind\"" >&2
      ok=1
      continue
    fi
    for field in $wanted; do
      names=${field%%:*} types=${field#*:} found=no
      for name in ${names//|/ }; do
        [[ $keys =~ \ $name:(${types})\  ]] && found=yes
      done
      [ $found = yes ] || { echo "json $subcommand: \"$kind\" without $names ($types): $line" >&2; ok=1; }
    done
  done <<<"$typed"
  [ "$ended" = unended ] || [ "$(tail -n 1 <<<"$typed" | cut -d' ' -f1)" = result ] || { echo "json $subcommand: the last line is no result" >&2; ok=1; }
  [ $ok = 0 ] || printf '%s\n' "$output" >&2
  return $ok
}
