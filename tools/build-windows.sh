#!/usr/bin/env bash
# Cross-builds the Windows programs into build-windows/ with mingw-w64 and,
# with --test, runs every Windows test under wine in one wine session.
#
#   tools/build-windows.sh          # build
#   tools/build-windows.sh --test   # build, then run the tests (ctest's summary last)
#   tools/build-windows.sh [--test] -DVORLIX_WERROR=ON   # options for cmake
#
# Needs the packages of tools/install-deps.sh (g++-mingw-w64-x86-64, wine64,
# googletest, tmux).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

run_tests=0
options=()
for arg in "$@"; do
  case "$arg" in
    --test) run_tests=1 ;;
    -D*) options+=("$arg") ;;
    *) echo "usage: tools/build-windows.sh [--test] [-DNAME=VALUE...]" >&2; exit 2 ;;
  esac
done

build=$root/build-windows
jobs=$(nproc 2>/dev/null || echo 2)

# The project of the top CMakeLists.txt, for Windows: it takes platform/windows/
# instead of platform/posix/, and the tests of tests/windows/CMakeLists.txt.
cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" -DVORLIX_TESTS=ON \
  "${options[@]}" >/dev/null
cmake --build "$build" -j"$jobs"

[ "$run_tests" = 1 ] || exit 0

# One wine session (tools/wine-session.sh) for every test program of the run.
. "$root/tools/wine-session.sh"
trap wine_session_stop EXIT
trap 'exit 1' INT TERM
wine_session_start "$build/wineprefix"

ctest --test-dir "$build" --output-on-failure -j"$jobs"
