#!/bin/bash
# Programs side by side on one database, by turns, pinned to the same
# processors, memory primed before every run (see README.md, "Memory primed
# before every run"); each run's isi.txt must be the expected export.
#
#   bench/side_by_side.sh DB CPUS RUNS NAME=PROGRAM[:VAR=VALUE ...] ...
#
# DB is a database of gen_db (it holds expected_wos.txt), CPUS a list for
# taskset (0-14, 0,1, 3), RUNS the turns. Each program runs as
# `PROGRAM --format=wos` in DB with the environment variables after the
# colon, so every run replaces the export the run before it left. Prints
# one line per program: its seconds in the order of the turns, and their
# median. PRIME_MIB (default 3072) is the memory primed before each run.
set -euo pipefail
if [ $# -lt 4 ]; then
  sed -n '2,16p' "$0" >&2
  exit 2
fi
db=$1 cpus=$2 runs=$3
shift 3
cd "$db"
declare -A times
for ((i = 0; i < runs; ++i)); do
  for given in "$@"; do
    name=${given%%=*} rest=${given#*=}
    program=${rest%%:*} vars=()
    [ "$program" != "$rest" ] && read -r -a vars <<< "${rest#*:}"
    sync
    /usr/bin/python3 -c '
import sys
b = bytearray(int(sys.argv[1]) << 20)
b[::4096] = b"\x01" * len(range(0, len(b), 4096))' "${PRIME_MIB:-3072}"
    start=$(date +%s.%N)
    env "${vars[@]}" taskset -c "$cpus" "$program" --format=wos < /dev/null > /dev/null 2>&1
    end=$(date +%s.%N)
    cmp -s isi.txt expected_wos.txt || { echo "$name: isi.txt is not the expected export" >&2; exit 1; }
    times[$name]+=" $start:$end"
  done
done
for given in "$@"; do
  name=${given%%=*}
  python3 -c '
import statistics, sys
t = [float(b) - float(a) for a, b in (x.split(":") for x in sys.argv[2:])]
print("%-12s %s  median %.3f" % (sys.argv[1], " ".join("%.3f" % x for x in t), statistics.median(t)))' \
    "$name" ${times[$name]}
done
