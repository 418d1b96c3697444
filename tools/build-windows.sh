#!/usr/bin/env bash
# Cross-builds the Windows programs into build-windows/ with mingw-w64 and,
# with --test, runs every Windows test under wine in one wine session.
#
#   tools/build-windows.sh          # build
#   tools/build-windows.sh --test   # build, then run the tests (ctest's summary last)
#
# Needs the packages of tools/install-deps.sh (g++-mingw-w64-x86-64, wine64,
# googletest, tmux).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

run_tests=0
for arg in "$@"; do
  case "$arg" in
    --test) run_tests=1 ;;
    *) echo "usage: tools/build-windows.sh [--test]" >&2; exit 2 ;;
  esac
done

build=$root/build-windows
jobs=$(nproc 2>/dev/null || echo 2)

# The project of the top CMakeLists.txt, for Windows: it takes platform/windows/
# instead of platform/posix/, and the tests of tests/windows/CMakeLists.txt.
cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" >/dev/null
cmake --build "$build" -j"$jobs"

[ "$run_tests" = 1 ] || exit 0

# Wine: Debian's wine64 keeps its programs in wine's library folder.
wine_dir=/usr/lib/wine
wine64=$wine_dir/wine64
wineserver=$wine_dir/wineserver
[ -x "$wineserver" ] || wineserver=$wine_dir/wineserver64
if [ ! -x "$wine64" ] || [ ! -x "$wineserver" ]; then
  echo "build-windows: wine64 is not installed (tools/install-deps.sh installs it)" >&2
  exit 1
fi

# A prefix of its own for every test run, made once; one wine server serves
# every test program of the run and ends with it.
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer
export VORLIX_WINE64=$wine64 VORLIX_WINESERVER=$wineserver
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# Persistent while the tests run; should this script be killed, the server
# still ends half a minute after the last test program.
"$wineserver" -p30
stop_wine() { "$wineserver" -k >/dev/null 2>&1 || true; "$wineserver" -w >/dev/null 2>&1 || true; }
trap stop_wine EXIT
trap 'exit 1' INT TERM
"$wine64" wineboot -i >/dev/null 2>&1
# No debugger for a program that faults: the fault goes back to the system as
# on a Windows without one, and wine's debugger writes no crash dump into the
# output of the program under test.
"$wine64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
  /v Debugger /d no-debugger.exe /f >/dev/null 2>&1

ctest --test-dir "$build" --output-on-failure -j"$jobs"
