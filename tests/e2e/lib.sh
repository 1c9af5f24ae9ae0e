# Helpers for the end-to-end tests: an X server and a PulseAudio server of the
# test's own, a recorder on its null sink, the program under test in its
# window, clicks, and the stretches of sound heard.

e2e_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
e2e_work=$(mktemp -d)
e2e_rec_pid= e2e_app_pid= e2e_id=
# The checks' helpers are imported from the source tree: write no bytecode there.
export PYTHONDONTWRITEBYTECODE=1
e2e_cleanup() {
  [ -n "$e2e_app_pid" ] && kill "$e2e_app_pid" 2>/dev/null || true
  [ -n "$e2e_rec_pid" ] && kill "$e2e_rec_pid" 2>/dev/null || true
  # A test may leave its server stopped (SIGSTOP): it could not die then.
  [ -n "${_quobrel_pulse:-}" ] && kill -CONT "$_quobrel_pulse" 2>/dev/null || true
  declare -F stop_services >/dev/null && stop_services
  wait 2>/dev/null || true
  rm -rf "$e2e_work"
}
trap e2e_cleanup EXIT

# Skips the test unless every tool named is installed.
e2e_need() {  # TOOL...
  local tool
  for tool; do
    command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
  done
}
# The servers' helpers (start_xvfb, start_pulse, ...), their sockets and
# logs in this test's own folder, so that tests run side by side.
e2e_services() {
  QUOBREL_RUNTIME=$e2e_work/services
  mkdir -p "$QUOBREL_RUNTIME"
  . "${QUOBREL_SERVICES:-$e2e_lib_dir/../../scripts/lib/services.sh}"
}
# Starts this test's own Xvfb and PulseAudio (its default sink the null sink
# "test"); skips the test without them.
e2e_start_servers() {
  e2e_need Xvfb pulseaudio pactl parecord xdotool
  e2e_services
  start_xvfb || fail "Xvfb did not start"
  start_pulse || fail "PulseAudio did not start"
}
now() { date +%s.%N; }
# How long a test waits for what must come (a window, a line, a process's
# end) before it takes it as hung: long enough for a loaded two-core machine.
# How soon things come is measured by bench/run.sh, not here.
e2e_bound=10
# Runs COMMAND until it succeeds, for up to SECONDS.
eventually() {  # SECONDS COMMAND...
  local until_t
  until_t=$(awk -v n="$(now)" -v s="$1" 'BEGIN { printf "%.3f", n + s }')
  shift
  until "$@"; do
    awk -v n="$(now)" -v u="$until_t" 'BEGIN { exit !(n > u) }' && return 1
    sleep 0.05
  done
}
fail() {
  echo "FAIL: $*"
  [ -s "$e2e_work/segments" ] && { echo "segments:"; cat "$e2e_work/segments"; }
  [ -s "$e2e_work/stderr" ] && { echo "the program's standard error:"; cat "$e2e_work/stderr"; }
  exit 1
}

# Records what the null sink plays into $e2e_work/rec.raw.
record() {
  rm -f "$e2e_work/rec.raw"
  parecord --latency-msec=10 --device=test.monitor --raw --format=s16le --rate=44100 --channels=2 "$e2e_work/rec.raw" &
  e2e_rec_pid=$!
  eventually "$e2e_bound" test -s "$e2e_work/rec.raw" || fail "the recorder received nothing"
}
# The length of the recording under way, in seconds.
rec_now() { awk -v n="$(stat -c %s "$e2e_work/rec.raw")" 'BEGIN { printf "%.4f", n / 176400 }'; }
# Waits, up to a bound, until the recording holds sound that began after MARK
# (seconds on the recording's clock, from rec_now).
await_sound() {  # MARK
  _sound_after() { "$SEGMENTS" <"$e2e_work/rec.raw" | awk -v m="$1" '$1 >= m - 0.05 { found = 1 } END { exit !found }'; }
  eventually "$e2e_bound" _sound_after "$1" || fail "nothing was heard within $e2e_bound s of Play"
}
# Play, and wait until it is heard, however late that comes.
play_heard() {
  local mark
  mark=$(rec_now)
  play
  await_sound "$mark"
}
# Waits, up to a bound, until the recording under way holds COUNT stretches of
# sound, the last of them followed by QUIET seconds of silence (the melody or
# the call ended, however late it came).
await_quiet() {  # COUNT [QUIET]
  local quiet=${2:-0.5}
  _quiet_after() {
    "$SEGMENTS" <"$e2e_work/rec.raw" | awk -v want="$1" -v quiet="$quiet" \
      -v n="$(stat -c %s "$e2e_work/rec.raw")" 'END { exit !(NR >= want && n / 176400 - $2 >= quiet) }'
  }
  eventually 30 _quiet_after "$1" || fail "no $1 stretches of sound ending in $quiet s of silence within 30 s"
}
# Stops the recorder and writes the stretches of sound to $e2e_work/segments.
# e2e_rec_seconds and e2e_rec_stopped: the recording's length, and the wall-clock time it ended.
heard() {
  sleep "${1:-0.3}"
  e2e_rec_stopped=$(now)
  kill "$e2e_rec_pid"; wait "$e2e_rec_pid" 2>/dev/null || true; e2e_rec_pid=
  e2e_rec_seconds=$(awk -v n="$(stat -c %s "$e2e_work/rec.raw")" 'BEGIN { printf "%.4f", n / 176400 }')
  "$SEGMENTS" < "$e2e_work/rec.raw" > "$e2e_work/segments"
}

# Bytes of a MIDI file: a header and the given track bodies (as printf escapes).
midi() {  # DIVISION_ESCAPES TRACK...
  local division=$1 t n len
  shift
  printf 'MThd\0\0\0\6\0\1'; printf '%b' "$(printf '\\%03o\\%03o' $(($# >> 8)) $(($# & 255)))"; printf '%b' "$division"
  for t in "$@"; do
    n=$(printf '%b' "$t" | wc -c)
    len=$(printf '\\%03o\\%03o\\%03o\\%03o' $((n >> 24 & 255)) $((n >> 16 & 255)) $((n >> 8 & 255)) $((n & 255)))
    printf 'MTrk'; printf '%b' "$len"; printf '%b' "$t"
  done
}

# A MIDI file of one trumpet note lasting LENGTH: a delta time in ticks, as
# printf escapes, at 96 ticks a crotchet and 120 a minute ('\140', 96, is 0.5 s).
trumpet_note() { midi '\0\140' '\0\300\070\0\220\110\144'"$1"'\200\110\0\0\377\57\0'; }

# A copy of the program's folder (PROGRAM_DIR) in $e2e_work/Hornsignaler.
copy_program() {
  e2e_folder=$e2e_work/Hornsignaler
  mkdir -p "$e2e_folder"
  cp "$1"/quobrel "$1"/quobrel-fluid.so "$1"/*.mid "$1"/*.MID "$1"/*.Mid "$e2e_folder/"
}

# Starts PROGRAM and waits for its window. Its data folders, where it looks
# for a user's own signal files, are empty ones of the test's own unless the
# test names others in E2E_DATA_HOME and E2E_DATA_DIRS (empty: the defaults),
# so that no signal file installed on this machine is heard.
launch() {
  XDG_DATA_HOME=${E2E_DATA_HOME-$e2e_work/no-data} XDG_DATA_DIRS=${E2E_DATA_DIRS-$e2e_work/no-data} \
    "$1" 2>>"$e2e_work/stderr" &
  e2e_app_pid=$!
  e2e_id=
  _window_shown() {
    e2e_id=$(xdotool search --onlyvisible --pid "$e2e_app_pid" 2>/dev/null | head -1 || true)
    [ -n "$e2e_id" ] || ! e2e_alive
  }
  eventually "$e2e_bound" _window_shown || fail "the window did not appear within $e2e_bound s"
  e2e_alive || { await_exit; fail "the program ended before its window appeared, $(e2e_ended "$e2e_status")"; }
}
# How a process ended, from its status as wait gives it.
e2e_ended() {  # STATUS
  if [ "$1" -gt 128 ]; then echo "of signal $(($1 - 128)) (SIG$(kill -l "$(($1 - 128))"))"; else echo "with status $1"; fi
}
# The program still runs (not a zombie either).
e2e_alive() {
  local state
  [ -n "$e2e_app_pid" ] && state=$(sed 's/.*) //; s/ .*//' "/proc/$e2e_app_pid/stat" 2>/dev/null) && [ "$state" != Z ]
}
# A checksum of the card on display.
card() { import -window "$e2e_id" -crop 429x158+0+0 +repage rgb:- | md5sum; }
click() { xdotool mousemove --window "$e2e_id" "$1" "$2" click 1; }
play() { click 352 176; }
stop() { click 392 176; }
exit_button() { click 372 200; }
close_box() { "$CLOSE_WINDOW" "$e2e_id"; }
# Selects list row ROW (counted from 0) with the keyboard, from the top.
select_row() {
  local keys=(Home) i
  for ((i = 0; i < $1; ++i)); do keys+=(Down); done
  click 150 177
  xdotool key --window "$e2e_id" "${keys[@]}"
}
# Waits for the program to end: its status in e2e_status, the seconds it took
# in e2e_took. One that is still there after the bound has hung.
await_exit() {
  local t0
  t0=$(now)
  e2e_status=0
  if ! eventually "$e2e_bound" eval '! e2e_alive'; then
    kill -KILL "$e2e_app_pid" 2>/dev/null || true
    fail "the program did not end within $e2e_bound s"
  fi
  wait "$e2e_app_pid" || e2e_status=$?
  e2e_app_pid=
  e2e_took=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
}

# Exit, then what a test of what is heard checks first: status 0, nothing on
# standard error; the stretches of sound heard are printed.
exit_and_listen() {
  exit_button
  await_exit
  heard
  [ "$e2e_status" -eq 0 ] || fail "exit status $e2e_status"
  grep -q . "$e2e_work/stderr" && fail "the program complained"
  echo "segments (s):"; cat "$e2e_work/segments"
}

# Fails unless the stretches heard are as many as the arguments, each of
# them "WHAT SHORTEST LONGEST" (seconds; "-" for no bound), in order.
expect_stretches() {
  printf '%s\n' "$@" | awk '
    NR == FNR { what[NR] = $1; lo[NR] = $2; hi[NR] = $3; n = NR; next }
    { length_of[FNR] = $2 - $1; m = FNR }
    END {
      if (m != n) { printf "expected %d stretches of sound, heard %d\n", n, m; exit 1 }
      for (i = 1; i <= n; ++i) {
        printf "%s: heard for %.3f s\n", what[i], length_of[i]
        if (length_of[i] < lo[i] || (hi[i] != "-" && length_of[i] > hi[i])) { printf "%s: not %s to %s s\n", what[i], lo[i], hi[i]; bad = 1 }
      }
      exit bad
    }' - "$e2e_work/segments" || fail "see above"
}

# Each run of $e2e_work/runs ("T_PLAY T_MOMENT WHAT...", wall-clock times) on
# the recording's clock, counted back from its end: sound heard, and silence
# from BOUND seconds after T_MOMENT until the next run. Sounds are counted to
# the run whose Play comes before them, allowing for the recorder's own delay.
expect_silent_after() {  # BOUND MOMENT_NAME
  awk -v n="$e2e_rec_seconds" -v s="$e2e_rec_stopped" -v segs="$e2e_work/segments" -v bound="$1" -v moment="$2" '
    BEGIN { while ((getline line < segs) > 0) { split(line, f, " "); ++k; a[k] = f[1]; b[k] = f[2] } }
    { p[NR] = $1 - (s - n); m[NR] = $2 - (s - n); $1 = $2 = ""; what[NR] = substr($0, 3) }
    END {
      bad = 0; worst = -1
      for (r = 1; r <= NR; ++r) {
        from = p[r] - 0.25; to = r < NR ? p[r + 1] - 0.25 : n
        last = -1
        for (i = 1; i <= k; ++i) if (a[i] >= from && a[i] < to) last = b[i]
        if (last < 0) { printf "%s: nothing was heard\n", what[r]; bad = 1; continue }
        tail = last - m[r]
        if (tail > bound) { printf "%s: sound %.3f s after %s\n", what[r], tail, moment; bad = 1 }
        if (tail > worst) worst = tail
      }
      printf "runs %d; sound ended at the latest %.3f s after %s\n", NR, worst, moment
      exit bad
    }' "$e2e_work/runs" || fail "see above"
}

# In the program just launched: plays "Halt" for two seconds, then Exit. The
# program must end with status 0, and have been heard.
play_halt_then_exit() {
  sleep 0.5
  select_row 2   # "Halt"
  sleep 0.2
  play
  sleep 2.0
  exit_button
  await_exit
  heard
  [ "$e2e_status" -eq 0 ] || fail "exit status $e2e_status"
  [ "$(wc -l < "$e2e_work/segments")" -ge 1 ] || fail "nothing was heard"
}

# In a test run under dbus-run-session (its own session bus): the
# accessibility bus, Speech Dispatcher and Orca, Orca's debug file (every
# utterance) in $e2e_orca_log, written line by line (it buffers it otherwise,
# and what it said last would reach the file only with later output). Orca
# refuses to start beside any other Orca of the same user, in whatever
# session; this one has a session, an accessibility bus, a speech server and
# settings of its own, so it is let start beside those of other tests.
start_orca() {
  export HOME=$e2e_work/home   # Orca's and Speech Dispatcher's settings stay in the test
  mkdir -p "$HOME"
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$e2e_work/bus.log" 2>&1 &
  _quobrel_pids+=($!)
  speech-dispatcher --run-single --timeout 0 --pid-file "$e2e_work/speechd.pid" >"$e2e_work/speechd.log" 2>&1 &
  _quobrel_pids+=($!)
  e2e_orca_log=$e2e_work/orca.log
  /usr/bin/python3 -c '
import builtins, runpy, sys
log, real = sys.argv[1], builtins.open
builtins.open = lambda f, *a, **k: real(f, *a, buffering=1, **k) if f == log else real(f, *a, **k)
sys.argv = ["orca"] + sys.argv[2:]
orca = runpy.run_path("/usr/bin/orca", run_name="orca_launcher")
orca["main"].__globals__["otherOrcas"] = lambda: []
sys.exit(orca["main"]())
' "$e2e_orca_log" --user-prefs "$e2e_work/orca" --disable braille --debug-file "$e2e_orca_log" >"$e2e_work/orca.out" 2>&1 &
  _quobrel_pids+=($!)
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
}
