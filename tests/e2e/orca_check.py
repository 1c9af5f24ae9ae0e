"""What Orca says as the user picks signals, read from its debug file.

    orca_check.py ORCA_DEBUG_FILE WINDOW_ID
The window must have the focus. Exits 0 when every check holds.
"""
import subprocess
import sys
import time

import orca_log

log, window_id = sys.argv[1], sys.argv[2]
failures = []

def utterances():
    return [text for _, text in orca_log.utterances(log)]


def await_speech(after, wanted, seconds=20):
    """Utterances from index `after` on, once they hold `wanted` (in order) or time is up."""
    deadline = time.monotonic() + seconds
    while True:
        new = utterances()[after:]
        joined = "\n".join(new)
        if all(w in joined for w in wanted) or time.monotonic() > deadline:
            return new
        time.sleep(0.1)


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def spoken_in_order(said, parts):
    """The label as an utterance of its own, then one holding the heading and the first body line."""
    try:
        i = said.index(parts[0] + ".")
    except ValueError:
        return False
    return any(s.startswith(parts[1] + "\n" + parts[2]) for s in said[i + 1:])


# Card 0 while the window opens: after the list, its first lines.
said = await_speech(0, ["List with 22 items.", "Regementenas musikkårer hör till en svunnen tid."])
check(any(s.startswith("Regementenas musikkårer hör till en svunnen tid.") for s in said)
      and not any(s.startswith("Bilder:") for s in said),
      f"card 0 is read when the window opens, without the header band: {said[-3:]}")

# Each step: what is done, then the row's label, the card's heading and the start of its first body line.
steps = [
    (["mousemove", "--window", window_id, "150", "177", "click", "1"],
     ("Marsch framåt", "Nr 1. Marsch framåt", "I strid blåses signalen när befälhavaren")),
    (["key", "--window", window_id, "Down"],
     ("Flyglarm", "Nr 2. Flyglarm", "Varnar för fientligt flyg.")),
    (["key", "--window", window_id, "End"],
     ("Kungl Livregementets Grenadjärers Musikkårs igenkänningssignal",
      "Nr 21. Regementets Musikkårs igenkänningssignal", "Kallar samman musikerna för att spela blåsmusik")),
    (["key", "--window", window_id, "Home"],
     ("Marsch framåt", "Nr 1. Marsch framåt", "I strid blåses signalen när befälhavaren")),
]
def took_focus_silently_from_click(since, label):
    """Orca itself, handling a click after the program has already focused the
    row under the pointer, makes that row its focus without a word; then it
    says nothing of the row. Under load that order can happen."""
    text = open(log, encoding="utf-8", errors="replace").read()[since:]
    return f"to [list item | {label}]. Notify: False" in text.split("SPEECH OUTPUT", 1)[0]


def await_handled(since, action, seconds=20):
    """Waits until Orca has handled the input the action made, however late
    it comes: its release of the key, or of the mouse button when Orca was
    told of the click (it is not always). A click Orca handles only after the
    next key would make the row then under the pointer its focus, silently,
    and it would then say nothing of that row."""
    if action[0] == "mousemove":
        told = "EVENT MANAGER: Queueing mouse:button:1p"
        marker = "^^^^^ PROCESS OBJECT EVENT mouse:button:1r ^^^^^"
    else:
        told = marker = f"^^^^^ PROCESS ATSPI_KEY_RELEASED_EVENT: '{action[-1]}'"
    deadline = time.monotonic() + seconds
    while True:
        text = open(log, encoding="utf-8", errors="replace").read()[since:]
        if marker in text or (told != marker and told not in text):
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)


for action, parts in steps:
    before, since = len(utterances()), len(open(log, encoding="utf-8", errors="replace").read())
    subprocess.run(["xdotool"] + action, check=True)
    said = await_speech(before, list(parts))
    check(await_handled(since, action), f"{' '.join(action[:1] + action[-1:])}: Orca handled it within 20 s")
    what = f"{' '.join(action[:1] + action[-1:])}: {parts[0]!r}, then its card: {said}"
    if not spoken_in_order(said, parts) and action[0] == "mousemove" and took_focus_silently_from_click(since, parts[0]):
        print("skip " + what + " (Orca took the clicked row as its focus before the program's event, silently)")
        continue
    check(spoken_in_order(said, parts), what)

sys.exit(1 if failures else 0)
