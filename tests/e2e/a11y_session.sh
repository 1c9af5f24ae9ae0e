# Sourced first by the tests that listen to Orca: skips the test without
# Orca's tools, and otherwise runs it again inside a D-Bus session of its
# own, whose accessibility bus Orca, Speech Dispatcher and the program share.
#
#   . "$here/a11y_session.sh" "$@"
for tool in dbus-run-session orca speech-dispatcher; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done
[ -n "${QUOBREL_A11Y_SESSION:-}" ] || exec env QUOBREL_A11Y_SESSION=1 dbus-run-session -- bash "$0" "$@"
