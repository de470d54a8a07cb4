#!/usr/bin/python3
"""The real program as a screen reader meets it on the accessibility bus: the window's controls
with their names and roles, the navigator's buttons enabled once records are shown, the grid as a
table of the records after Exec (title row as column headers), and the notices a reader speaks
from: the current cell selected after Exec and, with the grid focused, selected and focused as
the arrow keys move it. Run inside a11y_session.sh. Usage: screen_reader_walk.py <tarvelin>.
Skipped (77) without the bus client library, except under CI."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

def skip(what):
    print(f"missing {what} (scripts/deps test installs it)")
    sys.exit(1 if os.environ.get("CI") == "true" else 77)
try:
    import pyatspi
    from gi.repository import GLib
except ImportError:
    skip("python3-pyatspi")
if not shutil.which("xdotool"):
    skip("xdotool")

WINDOW = "Тарвелін (2011)"
NAVIGATOR = ["Перший запис", "Попередній", "Наступний", "Останній запис", "Вставити",
             "Видалити", "Редагувати", "Зберегти", "Відмінити", "Обновити"]

failures = []
def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)
    return ok

events = []  # (kind, on, source) as the reader receives them
def heard(event):
    try:
        source = event.source
        events.append((event.type, event.detail1, source))
    except Exception:  # an object gone before its notice was read
        pass
for kind in ("object:state-changed:selected", "object:state-changed:focused"):
    pyatspi.Registry.registerEventListener(heard, kind)

def pump(seconds):
    context, end = GLib.MainContext.default(), time.monotonic() + seconds
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        time.sleep(0.02)

def wait_until(test, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump(0.1)
        found = test()
        if found:
            return found
    return None

def cell_notice(kind, table, want):
    """The last cell of `table` that a notice of `kind` set on, if `want(cell)` holds for it."""
    for type_, on, source in reversed(events):
        if type_ == kind and on == 1 and source.getRoleName() == "table cell":
            if source.parent == table and want(source):
                return source
    return None

def place(table, cell):
    columns = table.queryTable().nColumns
    index = cell.getIndexInParent()
    return index // columns - 1, index % columns  # the first row of children is the title row

def find(root, role, name):
    return pyatspi.findDescendant(root, lambda a: a.getRoleName() == role and a.name == name)

def enabled(control):
    return control.getState().contains(pyatspi.STATE_ENABLED)

def main(app_path):
    log = tempfile.TemporaryFile()
    app = subprocess.Popen([app_path], stdout=log, stderr=subprocess.STDOUT)
    try:
        walk()
    finally:
        app.terminate()
        app.wait(30)
        if failures:
            log.seek(0)
            sys.stdout.write(log.read().decode(errors="replace"))

def walk():
    desktop = pyatspi.Registry.getDesktop(0)
    def window():
        for app in (desktop.getChildAtIndex(i) for i in range(desktop.childCount)):
            if app and app.name == "tarvelin" and app.childCount:
                win = app.getChildAtIndex(0)
                if win.name == WINDOW and find(win, "push button", "Exec"):
                    return win
    win = wait_until(window, 60)  # a sanitizer build starts slowly
    if not check(win is not None, f"no application 'tarvelin' with a window '{WINDOW}' on the bus"):
        return

    # Every control has its name and role; the navigator's buttons are off while nothing is open.
    controls = [("image", "Тарвелін SQL"), ("table", "Записи"), ("text", "Запит"),
                ("push button", "Простий з-ит"), ("push button", "Exec")]
    controls += [("push button", name) for name in NAVIGATOR]
    for role, name in controls:
        check(find(win, role, name) is not None, f"no {role} named '{name}'")
    for name in NAVIGATOR:
        button = find(win, "push button", name)
        check(button is None or not enabled(button), f"'{name}' enabled before anything is open")

    # The example, then Exec, pressed through the buttons' actions as a reader's user does.
    example = find(win, "push button", "Простий з-ит")
    example.queryAction().doAction(0)
    memo = find(win, "text", "Запит").queryText()
    check(wait_until(lambda: "grabli.db" in memo.getText(0, -1), 10),
          "the query box does not read the example's statement")
    find(win, "push button", "Exec").queryAction().doAction(0)

    table = find(win, "table", "Записи")
    first = wait_until(lambda: cell_notice("object:state-changed:selected", table, lambda c: True))
    if not check(first is not None, "no cell selected notice after Exec"):
        return
    check((first.name, place(table, first)) == ("1", (0, 0)),
          f"after Exec the selected cell is '{first.name}' at {place(table, first)}, not '1' at (0, 0)")
    grid = table.queryTable()
    headers = [grid.getColumnHeader(c).name for c in range(grid.nColumns)]
    check(headers == ["Keyyy", "Price", "Camera", "PhoneName", "Model"], f"column headers {headers}")
    check(grid.nRows > 3, f"{grid.nRows} rows shown")
    rows = [[grid.getAccessibleAt(r, c).name for c in range(grid.nColumns)] for r in range(2)]
    check(rows == [["1", "$500.00", "False", "Breeze", "Lumora"],
                   ["2", "$1,250.00", "True", "Breeze Pro", "Lumora"]], f"first rows read {rows}")
    # The same cells through the plain tree of children, as a reader walks it.
    check(table.getChildAtIndex(grid.nColumns + 3).name == "Breeze", "child walk of the first row")
    for name, on in [("Наступний", True), ("Останній запис", True), ("Перший запис", False)]:
        check(enabled(find(win, "push button", name)) == on, f"'{name}' enabled is not {on}")

    # Into the grid, then the arrow keys: each move is announced as the new cell selected and
    # focused; Ctrl+End scrolls to the last record, and the notice names a cell of it.
    wid = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", r"^Тарвелін \(2011\)$"],
                         capture_output=True, text=True).stdout.split()
    if not check(wid, "no X window for the main window"):
        return
    subprocess.run(["xdotool", "windowfocus", "--sync", wid[0]])
    check(table.queryComponent().grabFocus(), "the grid does not take the focus")
    moves = [("Down", "2", (1, 0)), ("Right", "$1,250.00", (1, 1)), ("Up", "$500.00", (0, 1))]
    for key, name, at in moves:
        events.clear()
        subprocess.run(["xdotool", "key", "--clearmodifiers", key])
        for kind in ("selected", "focused"):
            cell = wait_until(lambda: cell_notice(f"object:state-changed:{kind}", table,
                                                  lambda c: c.name == name), 10)
            check(cell is not None and place(table, cell) == at,
                  f"after {key} no {kind} notice for '{name}' at {at}")
    events.clear()
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+End"])
    last = wait_until(lambda: cell_notice("object:state-changed:selected", table,
                                          lambda c: place(table, c)[0] == grid.nRows - 1), 10)
    check(last is not None and last.name == grid.getAccessibleAt(grid.nRows - 1, 1).name,
          "after Ctrl+End no notice for a cell of the last row shown")
    check(not enabled(find(win, "push button", "Наступний")), "'Наступний' enabled on the last record")

if __name__ == "__main__":
    main(sys.argv[1])
    print("FAIL" if failures else "PASS")
    sys.exit(1 if failures else 0)
