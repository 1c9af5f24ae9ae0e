#!/usr/bin/env bash
# What the screen reader Orca says in the running program: card 0 when the
# window opens, and for each selected row its label and then its card. Orca,
# Speech Dispatcher and the program share a private D-Bus session with its own
# accessibility bus; Orca's debug file records every utterance.
#
#   orca_test.sh PROGRAM
set -euo pipefail
PROGRAM=$1
here=$(cd "$(dirname "$0")" && pwd)
for tool in dbus-run-session orca speech-dispatcher; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done
[ -n "${QUOBREL_A11Y_SESSION:-}" ] || exec env QUOBREL_A11Y_SESSION=1 dbus-run-session -- bash "$0" "$@"
. "$here/lib.sh"
e2e_start_servers
export HOME=$e2e_work/home   # Orca's and Speech Dispatcher's settings stay in the test
mkdir -p "$HOME"

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$e2e_work/bus.log" 2>&1 &
_quobrel_pids+=($!)
speech-dispatcher --run-single --timeout 0 --pid-file "$e2e_work/speechd.pid" >"$e2e_work/speechd.log" 2>&1 &
_quobrel_pids+=($!)
log=$e2e_work/orca.log
# Orca itself, its debug file written line by line (it buffers it otherwise,
# and what it said last would reach the file only with later output). Orca
# refuses to start beside any other Orca of the same user, in whatever
# session: this one has a session, an accessibility bus, a speech server and
# settings of its own, so it is let start beside those of other tests.
/usr/bin/python3 -c '
import builtins, runpy, sys
log, real = sys.argv[1], builtins.open
builtins.open = lambda f, *a, **k: real(f, *a, buffering=1, **k) if f == log else real(f, *a, **k)
sys.argv = ["orca"] + sys.argv[2:]
orca = runpy.run_path("/usr/bin/orca", run_name="orca_launcher")
orca["main"].__globals__["otherOrcas"] = lambda: []
sys.exit(orca["main"]())
' "$log" --user-prefs "$e2e_work/orca" --disable braille --debug-file "$log" >"$e2e_work/orca.out" 2>&1 &
_quobrel_pids+=($!)

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
launch "$PROGRAM"
# No window manager here to hand the new window the focus, as a desktop does.
xdotool windowfocus --sync "$e2e_id"
/usr/bin/python3 "$here/orca_check.py" "$log" "$e2e_id" || { echo "Orca's output:"; cat "$e2e_work/orca.out"; fail "see above"; }
echo "PASS"
