"""What Orca said, read from its debug file (shared by the Orca checks)."""
import re
from datetime import datetime

# An utterance: "HH:MM:SS.ffffff - SPEECH OUTPUT: 'text'{voice}", its text
# going on over indented lines when it holds line breaks.
UTTERANCE = re.compile(r"^(\d\d:\d\d:\d\d\.\d+) - SPEECH OUTPUT: '(.*?)'(?:\{[^\n]*\})?$", re.M | re.S)


def utterances(log):
    """(time of day in seconds, text) of each thing Orca said, in order."""
    try:
        text = open(log, encoding="utf-8", errors="replace").read()
    except FileNotFoundError:
        return []
    said = []
    for block in re.split(r"\n(?=\d\d:\d\d:\d\d\.\d+ - )", text):
        m = UTTERANCE.match(block)
        if m:
            t = datetime.strptime(m.group(1), "%H:%M:%S.%f")
            said.append((t.hour * 3600 + t.minute * 60 + t.second + t.microsecond / 1e6, re.sub(r"\n +", "\n", m.group(2))))
    return said
