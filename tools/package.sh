#!/usr/bin/env bash
# Makes the packages of vorlix, into dist/ (V is the version of project() in
# CMakeLists.txt):
#
#   vorlix-V-linux-x86_64.tar.gz    the program, its manual page, README.md
#                                   and the sample database, in one folder
#   vorlix_V_amd64.deb              for Debian and its derivatives
#   vorlix-V-windows-x86_64.zip     vorlix.exe, README.txt, the manual as
#                                   text (vorlix.txt) and the sample database
#
#   tools/package.sh                # all three
#   tools/package.sh --linux        # the tarball and the .deb only
#
# Each comes from a Release build of its own under build-package/ and CPack
# (packaging/CMakeLists.txt says what each package holds); the programs are
# stripped, vorlix.exe is linked statically. tools/test-packages.sh tests them
# as a user would. Needs what tools/install-deps.sh installs: cmake, g++,
# dpkg-dev (dpkg-shlibdeps for the .deb's Depends), the mingw-w64 cross
# compiler and groff.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

windows=1
for arg in "$@"; do
  case "$arg" in
    --linux) windows=0 ;;
    *) echo "usage: tools/package.sh [--linux]" >&2; exit 2 ;;
  esac
done

missing=()
command -v dpkg-shlibdeps >/dev/null || missing+=(dpkg-dev)
if [ "$windows" = 1 ]; then
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64)
  command -v groff >/dev/null || missing+=(groff-base)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "package: needs ${missing[*]} (tools/install-deps.sh installs them)" >&2
  exit 1
fi

jobs=$(nproc 2>/dev/null || echo 2)
version=$(sed -n 's/^project(vorlix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
dist=$root/dist
rm -rf "$dist"
mkdir -p "$dist"

# make_packages BUILD_DIR CMAKE_ARGUMENTS...: configures, builds and packs
# into BUILD_DIR/packaging/out, then moves the packages to dist/.
make_packages() {
  local build=$1
  shift
  rm -rf "$build/packaging/out"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORLIX_TESTS=OFF "$@" >/dev/null
  cmake --build "$build" -j"$jobs" --target packages
  mv "$build"/packaging/out/vorlix[-_]"$version"[-_]* "$dist"/
}

# Linux, with Debian's hardening of a packaged program (lintian looks for it):
# checked buffer functions, a stack protector, relocations read-only after
# start.
make_packages "$root/build-package/linux" \
  -DCMAKE_CXX_FLAGS="-D_FORTIFY_SOURCE=2 -fstack-protector-strong" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now"
if [ "$windows" = 1 ]; then
  make_packages "$root/build-package/windows" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake"
fi

echo
echo "package: in dist/:"
ls -l "$dist"
