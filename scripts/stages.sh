# Sourced by the test and CI scripts: `stage NAME COMMAND...` runs a command as a named stage and
# remembers its wall time; the table of stages is printed when the script ends, also after a failure.
#
# `stage_bg NAME COMMAND...` starts a command in the background (at lower CPU priority, so the
# stages in front keep their pace); the command may itself run stages. Its output is kept until
# `stage_wait NAME`, which prints it, adds its stages to the table (marked "bg") and returns its
# exit status, so a failure in the background fails the run like any other. Background work still
# running when the script ends is stopped.
stage_names=()
stage_times=()
stage_started=$(date +%s)
declare -A stage_bg_pids=() stage_bg_dirs=()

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

stage_bg() {
  local name=$1 dir
  shift
  dir=$(mktemp -d "${TMPDIR:-/tmp}/stage-bg.XXXXXX")
  echo "=== stage (background, started): $name"
  # Its own process group, so that stopping it reaches every process it started.
  set -m
  (
    trap - EXIT
    renice -n 10 -p "$BASHPID" >/dev/null
    stage_names=() stage_times=()
    rc=0
    stage "$name" "$@" >"$dir/log" 2>&1 </dev/null || rc=$?
    for i in "${!stage_names[@]}"; do printf '%s\t%s\n' "${stage_names[$i]}" "${stage_times[$i]}"; done >"$dir/stages"
    exit "$rc"
  ) &
  stage_bg_pids[$name]=$!
  set +m
  stage_bg_dirs[$name]=$dir
}

stage_wait() {
  local name=$1 rc=0 line
  local pid=${stage_bg_pids[$name]} dir=${stage_bg_dirs[$name]}
  wait "$pid" || rc=$?
  unset "stage_bg_pids[$name]"
  echo "=== stage (background, finished): $name"
  cat "$dir/log"
  while IFS=$'\t' read -r n t; do
    stage_names+=("$n (bg)")
    stage_times+=("$t")
  done <"$dir/stages"
  rm -rf "$dir"
  return "$rc"
}

print_stages() {
  local i total=$(($(date +%s) - stage_started)) name
  for name in "${!stage_bg_pids[@]}"; do
    kill -TERM -- "-${stage_bg_pids[$name]}" 2>/dev/null || true
    wait "${stage_bg_pids[$name]}" 2>/dev/null || true
    stage_names+=("$name (bg)")
    stage_times+=("- (stopped unfinished; log: ${stage_bg_dirs[$name]}/log)")
  done
  echo
  echo "Stage times (wall):"
  for i in "${!stage_names[@]}"; do
    case ${stage_times[$i]} in
      [0-9]*) printf '  %-28s %s s\n' "${stage_names[$i]}" "${stage_times[$i]}" ;;
      *) printf '  %-28s %s\n' "${stage_names[$i]}" "${stage_times[$i]}" ;;
    esac
  done
  printf '  %-28s %d s (%d min %d s)\n' "total" "$total" $((total / 60)) $((total % 60))
}
trap print_stages EXIT
