#!/usr/bin/env bash
# Runs a Windows test program under wine for ctest (the emulator that
# cmake/toolchain-mingw-w64.cmake names):
#
#   wine-run.sh WINE64 PROGRAM.exe ARGUMENTS...
#
# Now and then wine fails to start a process at all: it cannot map its shared
# memory at the address it needs ("failed to map the shared user data", seen
# about once in a thousand starts), and wine64 ends with status 1 before the
# program has run or printed anything. Such a start is made again, up to
# three times. A program that printed anything has run, and its output and
# status are passed on as they are.
wine64=$1
shift
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  "$wine64" "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then break; fi
done
cat "$out"
cat "$err" >&2
exit "$status"
