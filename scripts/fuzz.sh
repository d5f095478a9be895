#!/usr/bin/env bash
# Fuzzes every target of fuzz/ with libFuzzer for the given number of seconds each (default 60).
#
#   scripts/fuzz.sh [seconds]
#
# LUMRA_FUZZ_TARGETS (names separated by spaces) builds and fuzzes only those targets.
# Builds with clang, AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer in build-fuzz
# (LUMRA_FUZZ_BUILD_DIR), then runs the targets, LUMRA_FUZZ_JOBS at a time (default: the number
# of cores). What a run learns stays in build-fuzz/corpus/<target>; fuzz/corpus/<target> only
# gives the seeds. A crash, leak or time-out leaves its input in build-fuzz/crashes/ and makes
# the script fail: fix its cause, then add the input to fuzz/corpus/<target>/ so that the normal
# build replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${LUMRA_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${LUMRA_FUZZ_JOBS:-$(nproc)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DLUMRA_FUZZ=ON -DLUMRA_SANITIZE=ON -DLUMRA_TESTS=OFF -DLUMRA_BENCH=OFF >/dev/null
read -ra only <<<"${LUMRA_FUZZ_TARGETS:-}"
cmake --build "$build" --target "${only[@]:-fuzz_all}" -j"$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
mkdir -p "$build/crashes" "$build/logs"
targets=("${only[@]}")
if ((${#targets[@]} == 0)); then
  for source in fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

run_target() {
  local name=$1 status=0
  mkdir -p "$build/corpus/$name"
  "$build/fuzz/$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$build/crashes/$name-" -print_final_stats=1 \
    "$build/corpus/$name" "fuzz/corpus/$name" >"$build/logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$name.status"
}

for name in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  rm -f "$build/logs/$name.status"
  run_target "$name" &
done
wait

failed=0
for name in "${targets[@]}"; do
  status=FAILED
  [ "$(cat "$build/logs/$name.status" 2>/dev/null)" = 0 ] && status=ok
  [ "$status" = ok ] || failed=1
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$name.log" | grep -o '[0-9]*$' || echo "?")
  printf '%-28s %-7s %12s executions\n' "$name" "$status" "$runs"
done
if ((failed)); then
  echo "inputs that failed are in $build/crashes/; logs in $build/logs/" >&2
  exit 1
fi
