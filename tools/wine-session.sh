# A wine session for the scripts that run Windows programs (sourced by
# tools/build-windows.sh and tools/test-packages.sh):
#
#   . tools/wine-session.sh
#   wine_session_start PREFIX_DIR   # or exits 1 when wine64 is missing
#   "$wine64" program.exe ...
#   wine_session_stop               # the caller's EXIT trap calls it
#
# A fresh prefix in PREFIX_DIR, made once; one wine server serves every
# program of the session and ends with it. Sets wine64 and wineserver and
# exports the WINE* variables (and VORLIX_WINE64, VORLIX_WINESERVER for the
# tests that start wine themselves).

wine_session_start() {
  # Debian's wine64 keeps its programs in wine's library folder.
  local wine_dir=/usr/lib/wine
  wine64=$wine_dir/wine64
  wineserver=$wine_dir/wineserver
  [ -x "$wineserver" ] || wineserver=$wine_dir/wineserver64
  if [ ! -x "$wine64" ] || [ ! -x "$wineserver" ]; then
    echo "$(basename "$0"): wine64 is not installed (tools/install-deps.sh installs it)" >&2
    exit 1
  fi
  export WINEPREFIX=$1
  export WINEDEBUG=-all
  export WINEARCH=win64
  export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer
  export VORLIX_WINE64=$wine64 VORLIX_WINESERVER=$wineserver
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # Persistent while the session lasts; should the script be killed, the
  # server still ends half a minute after the last program.
  "$wineserver" -p30
  "$wine64" wineboot -i >/dev/null 2>&1
  # No debugger for a program that faults: the fault goes back to the system
  # as on a Windows without one, and wine's debugger writes no crash dump into
  # the output of the program under test.
  "$wine64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Debugger /d no-debugger.exe /f >/dev/null 2>&1
}

wine_session_stop() {
  [ -n "${wineserver:-}" ] || return 0
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
}
