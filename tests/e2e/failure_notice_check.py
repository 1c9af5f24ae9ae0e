"""A failed Play as a keyboard user meets it: shown beside Play, and spoken.

    failure_notice_check.py ORCA_DEBUG_FILE WINDOW_ID PID BAD_FILE
The window must have the focus and show the title card. Exits 0 when every
check holds; prints what Orca said and how long after the key each came.
"""
import subprocess
import sys
import time
from datetime import datetime

import orca_log

log, window_id, pid, bad_file = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
failures = []


def utterances():
    return orca_log.utterances(log)


def time_of_day():
    now = datetime.now()
    return now.hour * 3600 + now.minute * 60 + now.second + now.microsecond / 1e6


def await_speech(after, wanted, seconds=20):
    deadline = time.monotonic() + seconds
    while True:
        new = utterances()[after:]
        if any(wanted in text for _, text in new) or time.monotonic() > deadline:
            return new
        time.sleep(0.05)


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def key(*keys):
    subprocess.run(["xdotool", "key", "--window", window_id, *keys], check=True)


def windows():
    """The program's windows that are on the screen."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", pid], capture_output=True, text=True).stdout
    return [w for w in out.split() if w]


def geometry(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout
    return {k: int(v) for k, v in (line.split("=") for line in out.split() if "=" in line and line[0] in "XYWH")}


said = await_speech(0, "List with 22 items.")
check(any("List with 22 items." in text for _, text in said), "Orca reads the window as it opens")

# The first Down chooses the first signal: three of them reach Halt. Tab goes to Play.
before = len(utterances())
key("Down", "Down", "Down")
said = await_speech(before, "Halt")
check(any(text.startswith("Halt") for _, text in said), f"Down, Down, Down: Halt is chosen: {[t for _, t in said]}")
before = len(utterances())
key("Tab")
said = await_speech(before, "Play")
check(any("Play" in text for _, text in said), f"Tab: Play has the focus: {[t for _, t in said]}")
time.sleep(0.5)  # Orca done with the button

message = f"Kan inte spela ”Halt”: filen {bad_file} är ingen MIDI-fil som går att spela."
shown_before = set(windows())
before = len(utterances())
pressed = time_of_day()
key("space")
deadline, tip = time.monotonic() + 20, None
while time.monotonic() < deadline and tip is None:
    tip = next((w for w in windows() if w not in shown_before), None)
    if tip is None:
        time.sleep(0.01)
shown_after = time_of_day() - pressed
check(tip is not None, f"Space on Play: a tip comes up, the pointer far away ({shown_after * 1000:.0f} ms after the key)")
if tip is not None:
    g, play = geometry(tip), geometry(window_id)
    # Play is at (336, 168) in the window, 33 x 17: the tip comes right under
    # it, as at a pointer over its middle, and reaches Play's middle.
    middle = play["X"] + 352
    near = g["X"] - 10 <= middle <= g["X"] + g["WIDTH"] + 10 and 0 <= g["Y"] - (play["Y"] + 185) < 40
    check(near, f"beside Play: the tip at ({g['X']}, {g['Y']}), the window at ({play['X']}, {play['Y']})")

said = await_speech(before, "Kan inte spela")
spoken = [(t, text) for t, text in said if "Kan inte spela" in text]
for t, text in said:
    print(f"     Orca, {1000 * (t - pressed):.0f} ms after Space: {text!r}")
check(bool(spoken) and spoken[0][1].endswith(message), f"Orca speaks the reason without the focus moving: {message!r}")
sys.exit(1 if failures else 0)
