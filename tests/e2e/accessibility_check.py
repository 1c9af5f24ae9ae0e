"""What a screen reader finds in the running program over AT-SPI.

    accessibility_check.py PID WINDOW_ID
The program must run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 on this session's
accessibility bus. Exits 0 when every check holds.
"""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

pid, window_id = int(sys.argv[1]), sys.argv[2]
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def application():
    for _ in range(200):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == pid:
                return app
        time.sleep(0.05)
    sys.exit("FAIL the program never appeared on the accessibility bus")


def descendants(node):
    for child in node:
        if child is not None:
            yield child
            yield from descendants(child)


app = application()
nodes = list(descendants(app))
by_role = {}
for n in nodes:
    by_role.setdefault(n.getRoleName(), []).append(n)
buttons = {b.name: b.description for b in by_role.get("push button", [])}
check(buttons == {"Play": "Spela vald melodi", "Stop": "Stoppar musik", "Exit": ""},
      f"the buttons are Play, Stop and Exit with their tooltips, nothing hidden: {buttons}")
lists = [n.name for n in by_role.get("list", [])]
check(lists == ["Val av melodi"], f"the signal list is named by its tooltip: {lists}")
labels = by_role.get("label", [])
card = next((n for n in labels if n.parent is not None and n.parent.getRoleName() in ("frame", "window")), None)
check(card is not None and card.name == "Quobrel", "the card display is a label named for the title card")
check(card is not None and card.description.startswith("Regementenas musikkårer hör till en svunnen tid."),
      "its description is the title card's text")
check(not any(n.getRoleName() == "filler" for n in nodes), "no nameless fillers")

# Selecting a signal renames the card display, and the screen reader is told.
renamed = []


def on_name(event):
    if event.source is not None and event.source.getRoleName() == "label":
        renamed.append(event.source.name)


# One step at a time, so that each event is read before the next selection.
steps = [["mousemove", "--window", window_id, "150", "177", "click", "1"],
         ["key", "--window", window_id, "Home"], ["key", "--window", window_id, "Down"],
         ["key", "--window", window_id, "Down"]]


def press():
    if steps:
        subprocess.run(["xdotool"] + steps.pop(0), check=True)
        return True
    pyatspi.Registry.stop()
    return False


pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
GLib.timeout_add(300, press)
pyatspi.Registry.start()
check(renamed == ["Nr 1. Marsch framåt", "Nr 2. Flyglarm", "Nr 3. Halt"],
      f"each new card was announced once: {renamed}")
check(card is not None and card.name == "Nr 3. Halt" and "två gånger" in card.description,
      "the card display now reads Halt's card")
sys.exit(1 if failures else 0)
