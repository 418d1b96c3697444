#!/usr/bin/env bash
# Runs windows_console_tests.exe under wine in a terminal of 80x25 (tmux) and
# plays its user: when the program says it waits (in its state file), this
# script reads the terminal's screen or types keys. The program's own report
# is printed at the end; the exit status is non-zero when it or a check of the
# screen here failed.
#
#   console_under_tmux.sh PROGRAM.exe     (VORLIX_WINE64 names wine64)
set -uo pipefail
exe=$(readlink -f "$1")
wine64=${VORLIX_WINE64:-/usr/lib/wine/wine64}
work=$(dirname "$exe")/console-run
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
sock=vorlix-console-$$
tmux_() { tmux -L "$sock" -f /dev/null "$@"; }
trap 'tmux_ kill-server >/dev/null 2>&1' EXIT
failed=0
fail() { echo "console_under_tmux: $*" >&2; failed=1; }

tmux_ new-session -d -x 80 -y 25 \
  "env VORLIX_CONSOLE_STATE=state.txt VORLIX_CONSOLE_LOG=report.txt '$wine64' '$exe'; echo \$? > exit.txt; sleep 600"

# Waits until the program says `what` (or has ended).
waiting_for() {
  for _ in $(seq 1 1200); do
    grep -qx "$1" state.txt 2>/dev/null && return 0
    [ -f exit.txt ] && return 1
    sleep 0.05
  done
  return 1
}
type_keys() {
  for k in "$@"; do
    tmux_ send-keys "$k"
    sleep 0.2
  done
}

# The dialog as the terminal shows it: the box of rows 9 to 14, columns 18 to 60.
if waiting_for box; then
  tmux_ capture-pane -p > pane-box.txt
  tmux_ capture-pane -p -e > pane-box-colours.txt
  /usr/bin/python3 - <<'PY' || fail "the terminal does not show the dialog's box"
import sys
rows = open("pane-box.txt", encoding="utf-8").read().split("\n")
box = [r[18:61] for r in rows[9:15]]
want = [
    "┌" + "─" * 41 + "┐",
    "│ Error DBFNTX/1001  Open error: core.dbf │",
    "│              (DOS Error 2)              │",
    "│" + " " * 41 + "│",
    "│        Quit    Retry    Default         │",
    "└" + "─" * 41 + "┘",
]
bad = [(i + 9, b, w) for i, (b, w) in enumerate(zip(box, want)) if b != w]
for row, b, w in bad:
    print(f"row {row}: shown {b!r}\n        wanted {w!r}", file=sys.stderr)
sys.exit(1 if bad or len(box) != 6 else 0)
PY
  # Quit highlighted (on blue), the box and the other choices on red.
  grep -q $'\e\\[44m Quit \e\\[41m   Retry    Default ' pane-box-colours.txt ||
    fail "the choices are not shown in their colours"
  type_keys Right
else
  fail "the program never showed the box"
fi
if waiting_for restored; then
  tmux_ capture-pane -p > pane-restored.txt
  grep -q '^screen row 10 ' pane-restored.txt || fail "the screen under the box did not come back"
  type_keys Enter
fi

if waiting_for keys; then
  # (Home and End are left out: wine's terminal console does not pass them on.)
  type_keys Left Right Tab BTab Enter Escape Space r D M-c M-d Up Down C-c
fi

for _ in $(seq 1 1200); do
  [ -f exit.txt ] && break
  sleep 0.05
done
cat report.txt 2>/dev/null
status=$(cat exit.txt 2>/dev/null || echo "no exit")
[ "$status" = 0 ] || fail "the test program ended with $status"
exit "$failed"
