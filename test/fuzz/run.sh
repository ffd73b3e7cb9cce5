#!/usr/bin/env bash
# Runs libFuzzer targets for a bounded time each, from the committed seeds
# and regression inputs.
#
#     test/fuzz/run.sh BUILD_DIR SECONDS [TARGET ...]
#
# BUILD_DIR is a build configured with -DVT_FUZZ=ON; TARGET is tile or
# geometry (default: both, one after the other). New corpus entries collect
# in BUILD_DIR/fuzz/TARGET/corpus, and an input that finds a fault is written
# to BUILD_DIR/fuzz/TARGET/ with its kind (crash-, leak-, timeout-, oom-)
# as prefix. FUZZ_FORK=N runs N fuzzing processes per target.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "$1" && pwd)"
seconds="$2"
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(tile geometry)

export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}"

for target in "${targets[@]}"; do
  work="$build/fuzz/$target"
  mkdir -p "$work/corpus"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$work/")
  [ -z "${FUZZ_FORK:-}" ] || options+=(-fork="$FUZZ_FORK")
  seeds=("$here/corpus/$target")
  [ ! -d "$here/regressions/$target" ] || seeds+=("$here/regressions/$target")
  echo "== $target: ${seconds}s"
  "$build/test/fuzz/${target}_fuzzer" "${options[@]}" "$work/corpus" "${seeds[@]}"
done
