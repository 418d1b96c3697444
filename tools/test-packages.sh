#!/usr/bin/env bash
# Tests the packages that tools/package.sh made in dist/ as a user would use
# them, each on a copy of the sample database that it ships, outside the
# source tree; every output is compared with examples/sample/expected_isi.txt
# (vorlix) and expected_wos.txt (vorlix --format=wos):
#
#   the .deb     lintian finds no error in it; installed with dpkg -i, vorlix
#                and its manual page are where Debian puts them; then removed
#   the tarball  unpacked, its stripped program run from the sample folder
#   the zip      unpacked; a stripped vorlix.exe under 2 MB, README.txt and
#                vorlix.txt with CR LF line ends; vorlix.exe run under wine
#
#   tools/test-packages.sh            # all three
#   tools/test-packages.sh --linux    # the .deb and the tarball only
#
# Installs the .deb into this system (as root, or through sudo), so it stops
# when a vorlix package is installed already. Needs lintian and wine64
# (tools/install-deps.sh). Prints what failed; exit status 1 when anything did.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

windows=1
for arg in "$@"; do
  case "$arg" in
    --linux) windows=0 ;;
    *) echo "usage: tools/test-packages.sh [--linux]" >&2; exit 2 ;;
  esac
done

version=$(sed -n 's/^project(vorlix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$root/dist/vorlix_${version}_amd64.deb
tarball=$root/dist/vorlix-${version}-linux-x86_64.tar.gz
zip=$root/dist/vorlix-${version}-windows-x86_64.zip
expected_isi=$root/examples/sample/expected_isi.txt
expected_wos=$root/examples/sample/expected_wos.txt
tables=(core.dbf au.dbf au.dbt cs.dbf cr.dbf cr.fpt)

failed=0
fail() {
  echo "test-packages: $*" >&2
  failed=1
}
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

work=$(mktemp -d)
installed=0
cleanup() {
  [ "$installed" = 1 ] && $SUDO dpkg --purge vorlix >/dev/null 2>&1
  [ "$windows" = 1 ] && wine_session_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

for f in "$deb" "$tarball" $([ "$windows" = 1 ] && echo "$zip"); do
  [ -f "$f" ] || { echo "test-packages: no $f (tools/package.sh makes it)" >&2; exit 1; }
done

# convert_sample NAME DIR PROGRAM...: copies the sample tables of DIR into a
# folder of its own, runs PROGRAM there (as vorlix, then as vorlix
# --format=wos, the console into a file) and compares isi.txt each time.
convert_sample() {
  local name=$1 sample=$2
  shift 2
  local run=$work/run-$name
  mkdir -p "$run"
  for t in "${tables[@]}"; do
    cp "$sample/$t" "$run/" || fail "$name: the sample has no $t"
  done
  local form expected what args
  for form in isi wos; do
    expected=$expected_isi
    args=()
    what=vorlix
    if [ "$form" = wos ]; then
      expected=$expected_wos
      args=(--format=wos)
      what="vorlix --format=wos"
    fi
    rm -f "$run/isi.txt"
    (cd "$run" && "$@" "${args[@]}" </dev/null >"$work/console-$name-$form" 2>"$work/err-$name-$form")
    local status=$?
    if [ "$status" -ne 0 ]; then
      fail "$name: $what ended with $status: $(cat "$work/err-$name-$form")"
    elif ! cmp -s "$run/isi.txt" "$expected"; then
      fail "$name: $what wrote an isi.txt other than $(basename "$expected")"
    else
      echo "test-packages: $name: $what converts the sample as expected"
    fi
  done
}

# check_version NAME PROGRAM...: --version names this version.
check_version() {
  local name=$1
  shift
  local said
  said=$("$@" --version </dev/null 2>&1 | tr -d '\r')
  [[ "$said" == "vorlix $version"* ]] || fail "$name: --version says \"$said\", not $version"
}

# crlf FILE: every line of FILE ends with CR LF.
crlf() {
  local lines cr
  lines=$(wc -l <"$1")
  cr=$(grep -c $'\r$' "$1")
  [ "$lines" -gt 0 ] && [ "$lines" = "$cr" ]
}

# --- the .deb --------------------------------------------------------------
if ! command -v lintian >/dev/null; then
  fail "lintian is not installed (tools/install-deps.sh installs it)"
elif ! lintian --fail-on error "$deb" >"$work/lintian" 2>&1; then
  fail "lintian finds errors in $(basename "$deb"):"
  cat "$work/lintian" >&2
else
  echo "test-packages: deb: lintian finds no error$(grep -q . "$work/lintian" &&
    printf ' (%s)' "$(grep -v 'root privileges' "$work/lintian" | tr '\n' ' ' | sed 's/ $//')")"
fi
if dpkg -s vorlix >/dev/null 2>&1; then
  fail "a vorlix package is installed already: not installing $(basename "$deb") over it"
else
  if ! $SUDO dpkg -i "$deb" >"$work/dpkg" 2>&1; then
    fail "dpkg -i $(basename "$deb") failed:"
    cat "$work/dpkg" >&2
  else
    installed=1
    [ "$(command -v vorlix)" = /usr/bin/vorlix ] || fail "deb: vorlix is not /usr/bin/vorlix"
    for f in /usr/share/man/man1/vorlix.1.gz /usr/share/doc/vorlix/README.md \
      /usr/share/doc/vorlix/copyright; do
      [ -f "$f" ] || fail "deb: $f is not installed"
    done
    zcat /usr/share/man/man1/vorlix.1.gz | grep -q "^\.TH VORLIX 1 .*vorlix $version" ||
      fail "deb: the manual page does not name version $version"
    check_version deb vorlix
    convert_sample deb /usr/share/doc/vorlix/examples/sample vorlix
    $SUDO dpkg --purge vorlix >/dev/null 2>&1 || fail "deb: dpkg --purge vorlix failed"
    installed=0
    [ ! -e /usr/bin/vorlix ] || fail "deb: /usr/bin/vorlix is still there after its removal"
  fi
fi

# --- the tarball -----------------------------------------------------------
mkdir -p "$work/tarball"
if tar -xzf "$tarball" -C "$work/tarball"; then
  top=$work/tarball/vorlix-$version-linux-x86_64
  for f in vorlix vorlix.1 README.md; do
    [ -f "$top/$f" ] || fail "tarball: no $f"
  done
  readelf -S "$top/vorlix" | grep -qE '\.symtab|\.debug' && fail "tarball: vorlix is not stripped"
  check_version tarball "$top/vorlix"
  # As its README says: cd sample && ../vorlix.
  convert_sample tarball "$top/sample" "$top/vorlix"
else
  fail "tarball: $(basename "$tarball") does not unpack"
fi

# --- the zip ---------------------------------------------------------------
if [ "$windows" = 1 ]; then
  mkdir -p "$work/zip"
  if (cd "$work/zip" && cmake -E tar xf "$zip"); then
    top=$work/zip/vorlix-$version-windows-x86_64
    exe=$top/vorlix.exe
    for f in vorlix.exe README.txt vorlix.txt; do
      [ -f "$top/$f" ] || fail "zip: no $f"
    done
    size=$(stat -c %s "$exe")
    [ "$size" -lt $((2 * 1024 * 1024)) ] || fail "zip: vorlix.exe has $size bytes, 2 MB or more"
    x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.debug' && fail "zip: vorlix.exe is not stripped"
    x86_64-w64-mingw32-objdump -p "$exe" | grep -q 'DLL Name: lib' &&
      fail "zip: vorlix.exe needs a DLL of the compiler (not linked statically)"
    for f in README.txt vorlix.txt; do
      crlf "$top/$f" || fail "zip: $f has lines without CR LF"
    done
    . "$root/tools/wine-session.sh"
    wine_session_start "$work/wineprefix"
    check_version zip "$root/tools/wine-run.sh" "$wine64" "$exe"
    convert_sample zip "$top/sample" "$root/tools/wine-run.sh" "$wine64" "$exe"
  else
    fail "zip: $(basename "$zip") does not unpack"
  fi
fi

if [ "$failed" = 0 ]; then
  echo "test-packages: every package installs, unpacks and converts the sample as expected"
fi
exit "$failed"
