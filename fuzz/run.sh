#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz and runs each for SECONDS
# seconds (default 60) on a copy of its committed corpus.
#
#   fuzz/run.sh [SECONDS] [TARGET...]
#
# Any crash, sanitizer report, timeout, leak or allocation beyond the limits
# below fails the run; the input that caused it is left in
# build-fuzz/findings/<target>/. Limits: no single allocation above 64 MiB,
# no more than 1 GiB resident, no input above 64 KiB, 10 s per input (see
# "Limits" in README.md for why these bound every hostile input).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(table memo switches set run codepage command_line)

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S . -B build-fuzz -DVORLIX_FUZZ=ON \
  -DVORLIX_TESTS=OFF -DVORLIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/%/_fuzzer}" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  work=build-fuzz/corpus/$t
  findings=build-fuzz/findings/$t
  rm -rf "$work"
  mkdir -p "$work" "$findings"
  cp fuzz/corpus/"$t"/* "$work"/
  echo "== $t: ${seconds}s"
  if ! build-fuzz/fuzz/"$t"_fuzzer "$work" -max_total_time="$seconds" -max_len=65536 \
      -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=64 -print_final_stats=1 \
      -artifact_prefix="$findings"/ 2> build-fuzz/"$t".log; then
    status=1
    tail -n 60 build-fuzz/"$t".log
    echo "== $t: FAILED, input in $findings/"
  else
    grep -E '^stat::(number_of_executed_units|peak_rss_mb|new_units_added)' build-fuzz/"$t".log || true
    echo "== $t: clean"
  fi
done
exit $status
