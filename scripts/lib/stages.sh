# Times the stages of scripts/test and prints them as one table at the end,
# with the slowest tests of each suite. Sourced by scripts/test.

kelmora_stages_begin() {
  KELMORA_STAGE_NAMES=()
  KELMORA_STAGE_SECONDS=()
  KELMORA_STAGE_RESULTS=()
  KELMORA_SUITES=()
  KELMORA_STAGE_FAILED=0
  KELMORA_STAGE_START=$(date +%s)
  KELMORA_RESULTS_DIR=$(mktemp -d /tmp/kelmora-test-results-XXXXXX)
}

# kelmora_stage NAME COMMAND...: runs COMMAND, notes its wall time and result;
# returns COMMAND's status.
kelmora_stage() {
  local name=$1 start status=0
  shift
  echo "== $name"
  start=$(date +%s)
  "$@" || status=$?
  KELMORA_STAGE_NAMES+=("$name")
  KELMORA_STAGE_SECONDS+=($(($(date +%s) - start)))
  if [ "$status" = 0 ]; then
    KELMORA_STAGE_RESULTS+=(ok)
  else
    KELMORA_STAGE_RESULTS+=("FAILED (exit $status)")
    KELMORA_STAGE_FAILED=1
  fi
  return "$status"
}

# kelmora_stage_suite PRESET: the preset's ctest run as a stage, its per-test
# times kept as JUnit XML for the report.
kelmora_stage_suite() {
  local junit="$KELMORA_RESULTS_DIR/$1.xml"
  KELMORA_SUITES+=("$1")
  kelmora_stage "tests $1" ctest --preset "$1" --output-junit "$junit"
}

kelmora_minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

kelmora_stages_report() {
  local status=$? i suite
  [ -n "${KELMORA_RESULTS_DIR:-}" ] || return "$status"
  echo
  echo "== stages (wall time)"
  for i in "${!KELMORA_STAGE_NAMES[@]}"; do
    printf '  %-22s %8s  %s\n' "${KELMORA_STAGE_NAMES[$i]}" "$(kelmora_minutes "${KELMORA_STAGE_SECONDS[$i]}")" \
      "${KELMORA_STAGE_RESULTS[$i]}"
  done
  printf '  %-22s %8s\n' "total" "$(kelmora_minutes $(($(date +%s) - KELMORA_STAGE_START)))"
  for suite in "${KELMORA_SUITES[@]}"; do
    [ -s "$KELMORA_RESULTS_DIR/$suite.xml" ] || continue
    echo "== tests $suite: the 10 slowest, then every test not passed"
    python3 scripts/lib/junit_summary.py "$KELMORA_RESULTS_DIR/$suite.xml" 10 || true
  done
  rm -rf "$KELMORA_RESULTS_DIR"
  return "$status"
}

# The script's exit status: 1 when any stage failed.
kelmora_stages_exit_status() { return "$KELMORA_STAGE_FAILED"; }
