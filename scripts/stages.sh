# Sourced by the test and CI scripts: `stage NAME COMMAND...` runs a command as a named stage and
# remembers its wall time; the table of stages is printed when the script ends, also after a failure.
stage_names=()
stage_times=()
stage_started=$(date +%s)

stage() {
  local name=$1 start rc=0
  shift
  start=$(date +%s)
  echo "=== stage: $name"
  "$@" || rc=$?
  stage_names+=("$name")
  local secs=$(($(date +%s) - start))
  if [ "$rc" -eq 0 ]; then stage_times+=("$secs"); else stage_times+=("$secs (failed, exit $rc)"); fi
  return "$rc"
}

print_stages() {
  local i total=$(($(date +%s) - stage_started))
  echo
  echo "Stage times (wall):"
  for i in "${!stage_names[@]}"; do
    printf '  %-28s %s s\n' "${stage_names[$i]}" "${stage_times[$i]}"
  done
  printf '  %-28s %d s (%d min %d s)\n' "total" "$total" $((total / 60)) $((total % 60))
}
trap print_stages EXIT
