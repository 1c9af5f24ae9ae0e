# Private Xvfb and sound servers for tests, stopped by their process ids.
# Source this file, call start_xvfb / start_pulse (or start_pipewire), and
# trap stop_services EXIT.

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

# PipeWire with its PulseAudio service and WirePlumber, headless, in place of
# start_pulse: the same socket, null sink "test" and monitor "test.monitor".
# PipeWire's own socket is in the same private runtime folder. The servers'
# process ids: _quobrel_pipewire, _quobrel_wireplumber, _quobrel_pulse (its
# PulseAudio service).
start_pipewire() {
  export XDG_RUNTIME_DIR="$QUOBREL_RUNTIME/run"
  export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
  export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
  local config=$QUOBREL_RUNTIME/pw-config state=$QUOBREL_RUNTIME/pw-state
  mkdir -p "$XDG_RUNTIME_DIR" "$PULSE_RUNTIME_PATH" "$config/pipewire/pipewire.conf.d" \
    "$config/pipewire/pipewire-pulse.conf.d" "$config/wireplumber/main.lua.d" "$state"
  chmod 700 "$XDG_RUNTIME_DIR"
  # A virtual machine gets a 21 ms smallest quantum by default; a desktop does not.
  cat >"$config/pipewire/pipewire.conf.d/quobrel.conf" <<'CONF'
context.properties = { vm.overrides = { default.clock.min-quantum = 16 } }
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = test node.description = "test"
             media.class = Audio/Sink object.linger = true audio.position = [ FL FR ] } }
]
CONF
  cat >"$config/pipewire/pipewire-pulse.conf.d/quobrel.conf" <<'CONF'
pulse.properties = { vm.overrides = { pulse.min.quantum = 256/48000 } }
CONF
  # No sound card, camera or Bluetooth of the machine's.
  printf 'alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n' \
    >"$config/wireplumber/main.lua.d/51-quobrel.lua"
  # WirePlumber needs a session bus: one of its own.
  local bus=unix:path=$XDG_RUNTIME_DIR/bus
  env -u DISPLAY dbus-daemon --session --nofork --nopidfile --address="$bus" >"$QUOBREL_RUNTIME/dbus.log" 2>&1 &
  _quobrel_pids+=($!)
  local env=(env -u DISPLAY -u PIPEWIRE_REMOTE DBUS_SESSION_BUS_ADDRESS="$bus" XDG_CONFIG_HOME="$config"
             XDG_STATE_HOME="$state" PIPEWIRE_RUNTIME_DIR="$XDG_RUNTIME_DIR")
  "${env[@]}" pipewire >"$QUOBREL_RUNTIME/pipewire.log" 2>&1 &
  _quobrel_pipewire=$!
  _quobrel_pids+=($_quobrel_pipewire)
  local i
  for i in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && [ -S "$XDG_RUNTIME_DIR/bus" ] && break; sleep 0.05; done
  "${env[@]}" wireplumber >"$QUOBREL_RUNTIME/wireplumber.log" 2>&1 &
  _quobrel_wireplumber=$!
  _quobrel_pids+=($!)
  "${env[@]}" pipewire-pulse >"$QUOBREL_RUNTIME/pipewire-pulse.log" 2>&1 &
  _quobrel_pulse=$!
  _quobrel_pids+=($_quobrel_pulse)
  for i in $(seq 100); do
    if pactl info 2>/dev/null | grep -q '^Default Sink: test$'; then
      head -c 35280 /dev/zero | pacat --latency-msec=10 --format=s16le --rate=44100 --channels=2 || true
      return 0
    fi
    sleep 0.05
  done
  echo "services: PipeWire did not start; its logs:" >&2
  cat "$QUOBREL_RUNTIME"/pipewire*.log "$QUOBREL_RUNTIME/wireplumber.log" >&2
  return 1
}

# A session bus of its own, as a desktop session has, for the programs started
# after it (DBUS_SESSION_BUS_ADDRESS): none spends its start launching one.
start_session_bus() {
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$QUOBREL_RUNTIME/session-bus
  env -u DISPLAY dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" \
    >"$QUOBREL_RUNTIME/session-bus.log" 2>&1 &
  _quobrel_pids+=($!)
  local i
  for i in $(seq 100); do [ -S "$QUOBREL_RUNTIME/session-bus" ] && return 0; sleep 0.02; done
  echo "services: the session bus did not start" >&2
  return 1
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
