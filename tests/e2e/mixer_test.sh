#!/usr/bin/env bash
# What a mixer shows of the program's stream, on PulseAudio and on PipeWire's
# PulseAudio service: the program's name, the icon its desktop entry names,
# and the signal that plays, also once another is played on the same stream.
#
#   mixer_test.sh PROGRAM
set -euo pipefail
PROGRAM=$1
. "$(dirname "$0")/lib.sh"
e2e_need Xvfb pulseaudio pactl xdotool
e2e_services
start_xvfb || fail "Xvfb did not start"

# The program's one stream as "INDEX<TAB>PROPERTY=VALUE<TAB>...", once it has one.
stream() {
  pactl -f json list sink-inputs 2>/dev/null | python3 -c '
import json, sys
keys = ("application.name", "application.id", "application.icon_name", "media.name")
for s in json.load(sys.stdin):
    p = s.get("properties", {})
    if p.get("application.name") == "Quobrel":
        print("\t".join([str(s["index"])] + [k + "=" + p.get(k, "") for k in keys]))
'
}
# Waits (20 s at most) for the stream to be named NAME; prints it.
await_stream_named() {
  local s= _
  for _ in $(seq 400); do
    s=$(stream)
    case "$s" in *"media.name=$1") echo "$s"; return 0 ;; esac
    sleep 0.05
  done
  echo "${s:-no stream}"
  return 1
}

servers=(pulse)
if command -v pipewire >/dev/null && command -v pipewire-pulse >/dev/null && command -v wireplumber >/dev/null; then
  servers+=(pipewire)
else
  echo "no PipeWire: its half skipped"
fi
for server in "${servers[@]}"; do
  "start_$server" >/dev/null || fail "$server did not start"
  launch "$PROGRAM"
  select_row 2   # "Halt"
  play
  first=$(await_stream_named Halt) || fail "$server: the stream is not named Halt: $first"
  echo "$server: $first"
  expected=$'\tapplication.name=Quobrel\tapplication.id=se.quobrel.quobrel\tapplication.icon_name=se.quobrel.quobrel\tmedia.name=Halt'
  [ "${first#*$'\t'}" = "${expected#$'\t'}" ] || fail "$server: the stream's properties are not $expected"
  # Another signal while Halt still sounds, on the stream that is open.
  click 150 177
  xdotool key --window "$e2e_id" Home Down Down Down Down Down Down Down Down Down   # "Fyra appeller"
  play
  second=$(await_stream_named "Fyra appeller") || fail "$server: the stream is not renamed Fyra appeller: $second"
  echo "$server: $second ($([ "${second%%$'\t'*}" = "${first%%$'\t'*}" ] && echo "the same stream, renamed" || echo "a new stream"))"
  exit_button
  await_exit
  [ "$e2e_status" -eq 0 ] || fail "$server: exit status $e2e_status"
  [ "$server" = pulse ] && stop_pulse
done
echo "PASS"
