# Private Xvfb and PulseAudio servers for tests, stopped by their process ids.
# Source this file, call start_xvfb / start_pulse, and trap stop_services EXIT.

QUOBREL_RUNTIME=${QUOBREL_RUNTIME:-$(mktemp -d /tmp/quobrel-test.XXXXXX)}
_quobrel_pids=()

start_xvfb() {
  # Xvfb picks a free display itself, so tests started side by side never race for one.
  local numfile=$QUOBREL_RUNTIME/display i
  : >"$numfile"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$numfile" >"$QUOBREL_RUNTIME/xvfb.log" 2>&1 &
  _quobrel_pids+=($!)
  for i in $(seq 200); do
    if grep -q '^[0-9]' "$numfile"; then
      export DISPLAY=":$(head -1 "$numfile")"
      xdpyinfo >/dev/null 2>&1 && return 0
    fi
    sleep 0.025
  done
  echo "services: Xvfb did not start; its log:" >&2
  cat "$QUOBREL_RUNTIME/xvfb.log" >&2
  return 1
}

# A PulseAudio server whose default sink is a null sink named "test"; its
# monitor, test.monitor, is what the program played.
start_pulse() {
  export XDG_RUNTIME_DIR="$QUOBREL_RUNTIME/run"
  export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
  export PULSE_STATE_PATH="$QUOBREL_RUNTIME/state"
  export HOME_FOR_PULSE="$QUOBREL_RUNTIME/home"
  mkdir -p "$XDG_RUNTIME_DIR" "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH" "$HOME_FOR_PULSE"
  chmod 700 "$XDG_RUNTIME_DIR"
  export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
  # Without a display or a session bus: otherwise D-Bus autolaunch (dbus-x11)
  # puts every server on the display's bus, and a second one refuses to start.
  env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$HOME_FOR_PULSE" pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no \
    --system=false --disallow-exit \
    -L 'module-null-sink sink_name=test' \
    -L "module-native-protocol-unix socket=$PULSE_RUNTIME_PATH/native auth-anonymous=1" \
    -L module-always-sink >"$QUOBREL_RUNTIME/pulse.log" 2>&1 &
  _quobrel_pulse=$!
  _quobrel_pids+=($_quobrel_pulse)
  local i
  for i in $(seq 100); do
    if pactl info >/dev/null 2>&1; then
      pactl set-default-sink test >/dev/null 2>&1 || true
      # A fresh null sink stalls its first stream for a second or two: take
      # that stall here, with a fifth of a second of silence.
      head -c 35280 /dev/zero | pacat --latency-msec=10 --format=s16le --rate=44100 --channels=2 || true
      return 0
    fi
    sleep 0.05
  done
  echo "services: PulseAudio did not start; its log:" >&2
  cat "$QUOBREL_RUNTIME/pulse.log" >&2
  return 1
}

stop_pulse() {
  if [ -n "${_quobrel_pulse:-}" ]; then
    kill "$_quobrel_pulse" 2>/dev/null || true
    wait "$_quobrel_pulse" 2>/dev/null || true
    _quobrel_pulse=
  fi
}

stop_services() {
  local pid
  for pid in "${_quobrel_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${_quobrel_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  _quobrel_pids=()
  rm -rf "$QUOBREL_RUNTIME"
}
