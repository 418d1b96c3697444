#!/bin/bash
# bench/side_by_side.sh on a small generated database: a line with a median
# for each program, and exit 1 when an export is not the expected one.
#   side_by_side_check.sh GEN_DB SIDE_BY_SIDE PROGRAM
set -euo pipefail
gen=$1 sbs=$2 program=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$gen" --publications 300 --out "$dir" > /dev/null
cpu=$(python3 -c 'import os; print(min(os.sched_getaffinity(0)))')
out=$(PRIME_MIB=0 "$sbs" "$dir" "$cpu" 2 first="$program" second="$program:TZ=UTC")
echo "$out"
[ "$(grep -c ' median ' <<< "$out")" = 2 ]
printf 'not the export\r\nEF' > "$dir/expected_wos.txt"
if PRIME_MIB=0 "$sbs" "$dir" "$cpu" 1 first="$program" 2> "$dir/err"; then
  echo "a wrong export was not found" >&2
  exit 1
fi
grep -q 'first: isi.txt is not the expected export' "$dir/err"
echo ok
