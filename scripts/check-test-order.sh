#!/usr/bin/env bash
# Runs every test suite of a built tree with its cases shuffled, once per seed, so that a case
# that depends on another's leftovers (a setting, a descriptor limit, a port, a singleton, the
# clock) shows up. CI keeps the fixed order; run this after a change to the tests.
#
#   bash scripts/check-test-order.sh [BUILD_DIR] [SEED...]
#   LUMRA_ORDER_JOBS=N   suites run at once (default: one a core)
#   LUMRA_ORDER_ALONE=1  also run each case of each suite alone, in its own process (slow)
#
# BUILD_DIR defaults to build-asan (the tree scripts/test.sh makes), the seeds to five fixed
# ones. Prints one line per suite and seed and exits non-zero when any run failed; the output of
# a failed run is kept in BUILD_DIR/test-order/.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-asan}
shift || true
seeds=("$@")
((${#seeds[@]})) || seeds=(1 37 271 4099 65521)
jobs=${LUMRA_ORDER_JOBS:-$(nproc)}
out="$build/test-order"
mkdir -p "$out"

suites=()
for exe in "$build"/tests/*_tests; do
  [ -x "$exe" ] && suites+=("$exe")
done
if ((${#suites[@]} == 0)); then
  echo "no test suites under $build/tests: build the tree first (bash scripts/test.sh)" >&2
  exit 2
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# One run: suite, seed (or "alone:<case>"); prints "ok"/"FAILED" with the suite and seed.
run_one() {
  local exe=$1 what=$2 name log
  name=$(basename "$exe")
  if [[ $what == alone:* ]]; then
    local test=${what#alone:}
    log="$out/$name.${test//\//_}.log"
    timeout 600 "$exe" --gtest_filter="$test" >"$log" 2>&1
  else
    log="$out/$name.seed$what.log"
    timeout 1800 "$exe" --gtest_shuffle --gtest_random_seed="$what" >"$log" 2>&1
  fi
  if (($? == 0)); then
    echo "ok      $name $what"
    rm -f "$log"
  else
    echo "FAILED  $name $what (log: $log)"
    return 1
  fi
}
export -f run_one
export out

{
  for exe in "${suites[@]}"; do
    for seed in "${seeds[@]}"; do printf '%s\0%s\0' "$exe" "$seed"; done
    if [ "${LUMRA_ORDER_ALONE:-0}" = 1 ]; then
      "$exe" --gtest_list_tests | awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}' |
        while read -r test; do printf '%s\0%s\0' "$exe" "alone:$test"; done
    fi
  done
} | xargs -0 -n2 -P"$jobs" bash -c 'run_one "$0" "$1"' | tee "$out/summary.txt"

if grep -q '^FAILED' "$out/summary.txt"; then
  echo "some runs failed: see $out/" >&2
  exit 1
fi
echo "every suite passed in every order tried"
