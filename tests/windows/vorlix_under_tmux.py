#!/usr/bin/env python3
"""vorlix.exe at a terminal, as a user meets it: wine's console in a terminal
of 80 x 25 (tmux), the program started by a batch file in Command Prompt
after earlier output filled the screen. The script types keys with tmux and
reads the screen twice: the console's own cells (characters and attribute
words, read by console_cells.exe, which attaches to the console) and the
terminal's picture of them (tmux capture-pane).

  vorlix_under_tmux.py VORLIX.exe CONSOLE_CELLS.exe GEN_DB.exe SOURCE_DIR

Runs: the dialog of a missing core.dbf cell for cell with its keys and
Default (isi.txt of the single byte 0x1A, the screen under the box as it
was); Quit (the message under what was on the screen); the keys from
standard input (a pipe, and its end); Ctrl+C in the dialog and during a
conversion (the cancel). Prints what failed; exit status 1 when
anything did.
"""

import os
import shutil
import subprocess
import sys
import time

ROWS, COLS = 25, 80
WINE = os.environ.get("VORLIX_WINE64", "/usr/lib/wine/wine64")
TABLES = ["au.dbf", "au.dbt", "cs.dbf", "cr.dbf", "cr.fpt"]

# The dialog of a missing core.dbf on a screen of 25 x 80: rows 9 to 14,
# columns 18 to 60, the first line at column 20, the second at 33, the
# choices with their blanks at 26, 34 and 43; the box in 0x4F, the selected
# choice in 0x1F.
TOP, LEFT, BOTTOM, RIGHT = 9, 18, 14, 60
NORMAL, SELECTED = 0x4F, 0x1F
CHOICES = [(26, " Quit "), (34, " Retry "), (43, " Default ")]

failures = []


def fail(what):
    failures.append(what)
    print("vorlix_under_tmux: " + what, file=sys.stderr)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Tmux:
    def __init__(self, name, cwd, command):
        self.sock = "vorlix-%s-%d" % (name, os.getpid())
        self.tmux("new-session", "-d", "-x", str(COLS), "-y", str(ROWS), "-c", cwd, command)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.sock, "-f", "/dev/null"] + list(args),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False,
                              text=True).stdout

    def screen(self, colours=False):
        out = self.tmux("capture-pane", "-p", *(["-e"] if colours else []))
        rows = out.split("\n")[:ROWS]
        return rows + [""] * (ROWS - len(rows))

    def keys(self, *keys):
        for k in keys:
            self.tmux("send-keys", k)
            time.sleep(0.2)

    def wait_for(self, text, seconds=60):
        end = time.time() + seconds
        while time.time() < end:
            if any(text in row for row in self.screen()):
                return True
            time.sleep(0.1)
        return False

    def close(self):
        self.tmux("kill-server")


class Cells:
    """The console's screen buffer as console_cells.exe read it."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        self.rows, self.cols = map(int, lines[0].split()[1:])
        self.cursor = tuple(map(int, lines[1].split()[1:]))
        self.text, self.attributes = [], []
        for i in range(self.rows):
            self.text.append(lines[2 + 2 * i][2:])
            self.attributes.append([int(a, 16) for a in lines[3 + 2 * i][2:].split()])

    def row_text(self, row):
        return self.text[row].rstrip(" ")


def read_cells(cells_exe, program, seconds=20):
    """The cells of the console of the running program file `program`, once
    it can be read."""
    path = os.path.join(os.path.dirname(program), "cells.txt")
    end = time.time() + seconds
    while time.time() < end:
        if os.path.exists(path):
            os.remove(path)
        r = subprocess.run([WINE, cells_exe, windows_path(path), windows_path(program)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        if r.returncode == 0 and os.path.exists(path):
            return Cells(path)
        time.sleep(0.2)
    return None


def cells_after(d, seconds=20):
    """The cells that run.bat had console_cells.exe read after the run."""
    path = os.path.join(d, "after.txt")
    end = time.time() + seconds
    while time.time() < end and not os.path.exists(path):
        time.sleep(0.1)
    time.sleep(0.2)
    return Cells(path) if os.path.exists(path) else None


def box_cells(selected):
    """What each cell of the box holds: {(row, col): (character, attribute)}."""
    cells = {}
    line1, line2 = "Error DBFNTX/1001  Open error: core.dbf", "(DOS Error 2)"
    for r in range(TOP, BOTTOM + 1):
        for c in range(LEFT, RIGHT + 1):
            ch = " "
            if r in (TOP, BOTTOM):
                ch = "─"
                if c == LEFT:
                    ch = "┌" if r == TOP else "└"
                elif c == RIGHT:
                    ch = "┐" if r == TOP else "┘"
            elif c in (LEFT, RIGHT):
                ch = "│"
            elif r == 10 and 20 <= c < 20 + len(line1):
                ch = line1[c - 20]
            elif r == 11 and 33 <= c < 33 + len(line2):
                ch = line2[c - 33]
            cells[(r, c)] = (ch, NORMAL)
    for j, (col, label) in enumerate(CHOICES):
        for k, ch in enumerate(label):
            cells[(13, col + k)] = (ch, SELECTED if j == selected else NORMAL)
    return cells


def check_dialog(cells, selected, under, what):
    """The box cell for cell, and every other cell as `under` says."""
    if cells is None:
        fail(what + ": the console could not be read")
        return
    if (cells.rows, cells.cols) != (ROWS, COLS):
        fail("%s: the console is %dx%d" % (what, cells.rows, cells.cols))
        return
    box = box_cells(selected)
    bad = []
    for r in range(ROWS):
        for c in range(COLS):
            want = box.get((r, c)) or under(r, c)
            got = (cells.text[r][c], cells.attributes[r][c] & 0xFF)
            if got != want:
                bad.append("(%d,%d) %r instead of %r" % (r, c, got, want))
    if bad:
        fail("%s: %d cells differ, first %s" % (what, len(bad), "; ".join(bad[:4])))


def highlighted(cells):
    if cells is None:
        return -1
    for j, (col, _) in enumerate(CHOICES):
        if cells.attributes[13][col] & 0xFF == SELECTED:
            return j
    return -1


def before_lines(count):
    return "".join("before %d\r\n" % n for n in range(1, count + 1))


def prepare(scratch, name, vorlix, cells_exe, source=None):
    """A folder of its own with the program and console_cells.exe beside the
    tables (the sample's without core.dbf when `source` is given), and
    run.bat: 30 numbered lines fill the screen, the program runs, its exit
    code is shown, the console's cells are read, and the console waits."""
    d = os.path.join(scratch, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    shutil.copy(vorlix, d)
    shutil.copy(cells_exe, d)
    if source:
        for t in TABLES:
            shutil.copy(os.path.join(source, "examples", "sample", t), d)
    with open(os.path.join(d, "before.txt"), "w", newline="") as f:
        f.write(before_lines(30))
    with open(os.path.join(d, "run.bat"), "w", newline="") as f:
        f.write("@echo off\r\ntype before.txt\r\n%s\r\necho EXIT=%%ERRORLEVEL%%\r\n"
                "%s after.txt\r\nset /p done=\r\n"
                % (os.path.basename(vorlix), os.path.basename(cells_exe)))
    return d, os.path.join(d, os.path.basename(vorlix))


def command():
    return "'%s' cmd /c run.bat" % WINE


def direct_command(program):
    """The program started by the terminal's shell itself, which shows its
    exit code. (Command Prompt ends a batch file on Ctrl+C, so the cancel
    runs are not started by one.)"""
    return "'%s' '%s'; echo EXIT=$?; sleep 600" % (WINE, program)


def numbered_screen(first):
    """The screen after `type before.txt`: rows 0 to 23 the numbered lines
    from `first` on, in the console's colours."""
    def under(r, c):
        text = "before %d" % (first + r) if r < 24 else ""
        return (text[c] if c < len(text) else " ", 0x07)
    return under


def run_dialog(scratch, vorlix, cells_exe, source):
    d, program = prepare(scratch, "dialog", vorlix, cells_exe, source)
    t = Tmux("dialog", d, command())
    try:
        if not t.wait_for("Open error: core.dbf"):
            fail("dialog: the box never showed")
            return
        # The terminal shows the box as the console holds it.
        rows = t.screen()
        want_rows = ["┌" + "─" * 41 + "┐", "│ Error DBFNTX/1001  Open error: core.dbf │",
                     "│              (DOS Error 2)              │", "│" + " " * 41 + "│",
                     "│        Quit    Retry    Default         │", "└" + "─" * 41 + "┘"]
        for i, want in enumerate(want_rows):
            if rows[TOP + i][LEFT:RIGHT + 1] != want:
                fail("dialog: the terminal shows row %d as %r" % (TOP + i, rows[TOP + i]))
        if "\x1b[44m Quit \x1b[41m   Retry    Default " not in t.screen(colours=True)[13]:
            fail("dialog: the terminal does not show the choices in their colours")
        cells = read_cells(cells_exe, program)
        check_dialog(cells, 0, numbered_screen(7), "dialog")
        # Left, Right and Tab move the selection; Enter takes it (Retry: the
        # table is still missing, so the dialog comes again with Quit
        # selected); Esc shows the dialog again, Quit selected.
        steps = [("Right", 1), ("Left", 0), ("Tab", 1), ("Tab", 2), ("Left", 1), ("Enter", 0),
                 ("Right", 1), ("Escape", 0)]
        for key, want in steps:
            t.keys(key)
            end = time.time() + 20
            got = -1
            while time.time() < end:
                got = highlighted(read_cells(cells_exe, program))
                if got == want:
                    break
                time.sleep(0.2)
            if got != want:
                fail("dialog: after %s choice %d is selected, not %d" % (key, got, want))
        check_dialog(read_cells(cells_exe, program), 0, numbered_screen(7),
                     "dialog after the keys")
        # The first letter answers: Default.
        t.keys("d")
        if not t.wait_for("EXIT="):
            fail("dialog: the program did not end after d")
            return
        with open(os.path.join(d, "isi.txt"), "rb") as f:
            isi = f.read()
        if isi != b"\x1a":
            fail("dialog: isi.txt holds %r, not the single byte 0x1A" % isi[:40])
        # The screen as it was before the box, nothing cleared: the numbered
        # lines, then the exit code.
        cells = cells_after(d)
        if cells is None:
            fail("dialog: the console could not be read after the run")
            return
        exit_row = next((r for r in range(ROWS) if cells.row_text(r).startswith("EXIT=")), -1)
        if exit_row < 0 or cells.row_text(exit_row) != "EXIT=0":
            fail("dialog: the run ended with %r" % (cells.row_text(exit_row) if exit_row >= 0
                                                    else "no exit code"))
            return
        first = 30 - exit_row + 1
        for r in range(exit_row):
            want = "before %d" % (first + r)
            if cells.row_text(r) != want or any(a & 0xFF != 0x07 for a in cells.attributes[r]):
                fail("dialog: after the run row %d is %r, not %r" % (r, cells.row_text(r), want))
    finally:
        t.close()


def run_quit(scratch, vorlix, cells_exe, source):
    d, _ = prepare(scratch, "quit", vorlix, cells_exe, source)
    t = Tmux("quit", d, command())
    try:
        if not t.wait_for("Open error: core.dbf"):
            fail("quit: the box never showed")
            return
        t.keys("Enter")
        if not t.wait_for("EXIT="):
            fail("quit: the program did not end after Enter")
            return
        cells = cells_after(d)
        rows = [cells.row_text(r) for r in range(ROWS)] if cells else t.screen()
        # The message begins with CR LF and ends without one: the batch file
        # goes on on its last line.
        want = ["", "Error DBFNTX/1001  Open error: core.dbf (DOS Error 2)",
                "Called from DBUSEAREA(0)", "Called from VORLIX(2)  EXIT=1"]
        at = next((r for r in range(ROWS) if rows[r].startswith("Error DBFNTX")), -1)
        got = [row.rstrip() for row in rows[at - 1:at + 3]] if at > 0 else rows
        if got != want:
            fail("quit: the screen shows %r around the message" % got)
        elif rows[at - 2] != "before 30":
            fail("quit: the message is not under what was on the screen: %r" % rows[at - 2])
        if os.path.exists(os.path.join(d, "isi.txt")):
            fail("quit: isi.txt was made")
    finally:
        t.close()


def run_keys_from_standard_input(scratch, vorlix, cells_exe, source):
    """The console shows the box while the keys come from standard input: a
    pipe answers it, and the end of input answers Quit, without waiting for
    the console's keyboard."""
    for name, feed, code, isi in [("keys-pipe", "printf d |", "0", b"\x1a"),
                                  ("keys-none", "", "1", None)]:
        d, program = prepare(scratch, name, vorlix, cells_exe, source)
        redirect = "" if feed else " < /dev/null"
        t = Tmux(name, d, "%s '%s' '%s'%s; echo EXIT=$?; sleep 600" % (feed, WINE, program,
                                                                      redirect))
        try:
            if not t.wait_for("EXIT="):
                fail("%s: the program waited for the console's keys" % name)
                continue
            rows = t.screen()
            # (A message ends without a line break: the shell's line follows it.)
            if not any(r.rstrip().endswith("EXIT=" + code) for r in rows):
                fail("%s: the exit code is not %s: %r" % (name, code, rows))
            path = os.path.join(d, "isi.txt")
            got = open(path, "rb").read() if os.path.exists(path) else None
            if got != isi:
                fail("%s: isi.txt holds %r, not %r" % (name, got, isi))
            if not feed and not any("Error DBFNTX/1001  Open error: core.dbf" in r for r in rows):
                fail("%s: the message is not on the screen: %r" % (name, rows))
        finally:
            t.close()


def run_cancel_in_dialog(scratch, vorlix, cells_exe, source):
    d, program = prepare(scratch, "cancel-dialog", vorlix, cells_exe, source)
    t = Tmux("cancel-dialog", d, direct_command(program))
    try:
        if not t.wait_for("Open error: core.dbf"):
            fail("cancel in the dialog: the box never showed")
            return
        t.keys("C-c")
        if not t.wait_for("EXIT="):
            fail("cancel in the dialog: the program did not end after Ctrl+C")
            return
        rows = t.screen()
        if not any(r.startswith("Cancelled at: ") for r in rows):
            fail("cancel in the dialog: no cancel trace on the screen: %r" % rows)
        if not any(r.strip() == "EXIT=0" for r in rows):
            fail("cancel in the dialog: the exit code is not 0: %r" % rows)
    finally:
        t.close()


def run_cancel_during_conversion(scratch, vorlix, cells_exe, gen_db):
    d, program = prepare(scratch, "cancel-run", vorlix, cells_exe)
    made = subprocess.run([WINE, gen_db, "--publications", "3000", "--out", windows_path(d),
                           "--seed", "11"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          check=False)
    if made.returncode != 0:
        fail("cancel during the conversion: gen_db failed: %r" % made.stderr[-200:])
        return
    with open(os.path.join(d, "expected_isi.txt"), "rb") as f:
        full = f.read()
    before = {n: open(os.path.join(d, n), "rb").read() for n in os.listdir(d) if n.endswith(".dbf")}
    t = Tmux("cancel-run", d, direct_command(program))
    try:
        if not t.wait_for("PT J"):
            fail("cancel during the conversion: the conversion never showed")
            return
        t.keys("C-c")
        if not t.wait_for("EXIT=", seconds=120):
            fail("cancel during the conversion: the program did not end after Ctrl+C")
            return
        rows = t.screen()
        if not any(r.startswith("Cancelled at: ") for r in rows):
            fail("cancel during the conversion: no cancel trace on the screen: %r" % rows)
        if not any(r.strip() == "EXIT=0" for r in rows):
            fail("cancel during the conversion: the exit code is not 0: %r" % rows)
        with open(os.path.join(d, "isi.txt"), "rb") as f:
            isi = f.read()
        if not (1 < len(isi) < len(full) and isi.endswith(b"\x1a") and
                full.startswith(isi[:-1])):
            fail("cancel during the conversion: isi.txt (%d bytes) is not a part of the "
                 "whole file (%d bytes) closed with 0x1A" % (len(isi), len(full)))
        for n, b in before.items():
            if open(os.path.join(d, n), "rb").read() != b:
                fail("cancel during the conversion: %s changed" % n)
    finally:
        t.close()


def main():
    vorlix, cells_exe, gen_db, source = (os.path.abspath(a) for a in sys.argv[1:5])
    scratch = os.path.join(os.path.dirname(vorlix), "tmux-runs")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    run_dialog(scratch, vorlix, cells_exe, source)
    run_quit(scratch, vorlix, cells_exe, source)
    run_keys_from_standard_input(scratch, vorlix, cells_exe, source)
    run_cancel_in_dialog(scratch, vorlix, cells_exe, source)
    run_cancel_during_conversion(scratch, vorlix, cells_exe, gen_db)
    print("vorlix_under_tmux: %s" % ("%d failure(s)" % len(failures) if failures else "all passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
