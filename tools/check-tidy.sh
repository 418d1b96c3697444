#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over every source file of src/
# that the build compiles, with that build's compile_commands.json, and fails
# on any finding.
#
#   tools/check-tidy.sh [BUILD_DIR]   (default: build-tidy, configured here
#                                      with clang if it does not exist)
#
# The Windows sources (platform/windows/) are not part of a Linux build and
# are not checked.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tidy}
if [ ! -f "$build/compile_commands.json" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DVORLIX_TESTS=OFF >/dev/null
fi
tidy=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
if [ -z "$tidy" ]; then
  echo "check-tidy: run-clang-tidy is not installed (tools/install-deps.sh installs clang-tidy)" >&2
  exit 1
fi
# Only the files of src/. A finding is an error (WarningsAsErrors in
# .clang-tidy), so the exit status says whether there was one; the output
# keeps the findings and drops clang-tidy's counts of what it suppressed.
status=0
"$tidy" -quiet -j"${JOBS:-$(nproc)}" -p "$build" "$PWD/src/" >"$build/tidy.log" 2>&1 || status=$?
sed 's/\x1b\[[0-9;]*m//g' "$build/tidy.log" |
  grep -v -E '^(clang-tidy(-[0-9]+)? |[0-9]+ (warning|error)s? .*generated\.|Suppressed [0-9]+ warnings|Use -header-filter|$)' ||
  true
[ "$status" = 0 ] && echo "check-tidy: clean"
exit "$status"
