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
. "$here/a11y_session.sh" "$@"
. "$here/lib.sh"
e2e_start_servers
start_orca
launch "$PROGRAM"
# No window manager here to hand the new window the focus, as a desktop does.
xdotool windowfocus --sync "$e2e_id"
/usr/bin/python3 "$here/orca_check.py" "$e2e_orca_log" "$e2e_id" || { echo "Orca's output:"; cat "$e2e_work/orca.out"; fail "see above"; }
echo "PASS"
