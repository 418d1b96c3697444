#!/usr/bin/env bash
# Installs what building and testing vorlix needs on a Debian machine, once.
# Packages already present are left alone, so this is quick on a second run.
set -euo pipefail
need=()
# bibutils: its isi2xml reads the export form in the reader check.
# libdbd-xbase-perl: Perl's XBase writes tables of a second writer, without a
# code-page mark (tests/crosscheck/user_tables.py). The Windows
# build (tools/build-windows.sh): the mingw-w64 cross compiler, wine to run its
# programs, and the GoogleTest sources it builds them with. The packages
# (tools/package.sh, tools/test-packages.sh): dpkg-dev for the .deb's Depends,
# groff for the manual as text, lintian. clang-tidy: tools/check-tidy.sh.
for pkg in cmake g++ make libgtest-dev libgmock-dev python3 python3-dbf tmux clang clang-format \
  clang-tidy libclang-rt-14-dev bibutils libdbd-xbase-perl g++-mingw-w64-x86-64 wine64 googletest \
  dpkg-dev groff-base lintian; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi
