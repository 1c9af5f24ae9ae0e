#!/usr/bin/env bash
# The whole cost of playing, player and sound server together, while
# Paradmarsch plays, against fluidsynth and timidity each at its defaults and
# at settings that match our queue and our work (the same SoundFont, file and
# private server); and, timed the same way for every program by a recorder
# on the null sink's monitor, how soon its first sound is heard and how soon
# a Stop (Quobrel's button, the others' Ctrl-C) silences it.
#
# Each round plays every program twice: once with the recorder (first sound,
# Stop, and the cost in that set-up) and once without it, since a recorder's
# fragment also sets the sink's latency. Rounds alternate the order (ABBA).
# % of one core over 25 s of music, from the processes' ticks in /proc; the
# server's extra over its idle (in the same set-up), its wake-ups per second
# (context switches of all its threads), and the stream's queue as the server
# reports it (buffer + sink latency, at 2.5 s and at 28 s). For Quobrel also
# the cost while idle after a Stop, over 10 s (its window's watch goes on
# ticking).
#
#   whole_cost.sh BUILD_DIR pulse|pipewire [ROUNDS] [PLAYER...]
# PLAYER: quobrel, fluidsynth, fluidsynth_matched, timidity, timidity_dry,
# timidity_dry_b28 (all by default; quobrel_main too when BENCH_BASELINE names
# another build's program, to compare in the same rounds, and each quobrel_NAME
# of BENCH_OTHERS="NAME=PROGRAM ..."). Needs DISPLAY.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$1 server=$2 rounds=${3:-7}
shift $(( $# < 3 ? $# : 3 ))
players=("$@")
declare -A programs=([quobrel]=$build/program/quobrel)
[ -n "${BENCH_BASELINE:-}" ] && programs[quobrel_main]=$BENCH_BASELINE
for other in ${BENCH_OTHERS:-}; do programs[quobrel_${other%%=*}]=${other#*=}; done
if [ ${#players[@]} -eq 0 ]; then
  players=(quobrel)
  [ -n "${BENCH_BASELINE:-}" ] && players+=(quobrel_main)
  for other in ${BENCH_OTHERS:-}; do players+=("quobrel_${other%%=*}"); done
  players+=(fluidsynth fluidsynth_matched timidity timidity_dry timidity_dry_b28)
fi
heard=$build/bench/bench_heard
melody=$build/program/Paradmarsch.mid
soundfont=/usr/share/sounds/sf2/default-GM.sf2
window_s=${BENCH_WINDOW_S:-25} settle_s=3 idle_s=10   # measured from 3 s after Play: past start-up and a fresh null sink's stall
stop_at_s=$(awk -v s="$settle_s" -v w="$window_s" 'BEGIN { print s + w + 0.2 }')

QUOBREL_RUNTIME=$(mktemp -d /tmp/quobrel-cost.XXXXXX)
. "$here/scripts/lib/services.sh"
trap stop_services EXIT
case $server in
  pulse) start_pulse >/dev/null; server_pids=("$_quobrel_pulse") ;;
  pipewire) start_pipewire >/dev/null; server_pids=("$_quobrel_pipewire" "$_quobrel_pulse" "$_quobrel_wireplumber") ;;
  *) echo "whole_cost: no server $server" >&2; exit 2 ;;
esac
# The players' own session bus, as a desktop session has: neither program
# spends its start launching one.
start_session_bus
# timidity: the SoundFont, and ALSA's default device through PulseAudio.
home=$QUOBREL_RUNTIME/home
mkdir -p "$home"
printf 'soundfont %s\n' "$soundfont" >"$QUOBREL_RUNTIME/timidity.cfg"
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$home/.asoundrc"

hz=$(getconf CLK_TCK)
ticks() {  # PID...; nothing when one of them has ended
  local p t=0 n
  for p in "$@"; do
    n=$(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null) || return 0
    t=$((t + n))
  done
  echo "$t"
}
switches() {  # PID...; threads come and go while they are read
  local p
  for p in "$@"; do cat /proc/"$p"/task/*/status 2>/dev/null || true; done |
    awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'
}
percent() { awk -v a="$1" -v b="$2" -v s="$3" -v hz="$hz" 'BEGIN { printf "%.3f", 100 * (b - a) / hz / s }'; }
# The server's own account of the stream's queue, in ms: buffer + sink
# latency. PipeWire's PulseAudio service reports none: there it is the
# stream's tlength plus its node's quantum.
queue_ms() {
  pactl list sink-inputs 2>/dev/null | awk '
    # The sample format line of the stream, as "Sample ...: float32le 2ch 44100Hz".
    $1 == "Sample" && $4 ~ /^[0-9]+ch$/ { bytes = ($3 ~ /^(float32|s32|s24-32)/ ? 4 : $3 ~ /^s24/ ? 3 : $3 ~ /^(u8|alaw|ulaw)/ ? 1 : 2) * $4; rate = $5 + 0 }
    /Buffer Latency:/ { b = $3 } /Sink Latency:/ { s = $3; n++ }
    /pulse.attr.tlength =/ { gsub(/"/, "", $3); tl = $3 }
    /node.latency =/ { gsub(/"/, "", $3); split($3, q, "/"); quantum = q[1] / q[2] }
    END {
      if (!n) print "-"
      else if (b + s > 0 || !tl || !bytes || !rate) printf "%.1f", (b + s) / 1000
      else printf "%.1f", 1000 * (tl / bytes / rate + quantum)
    }'
}
until_after() { sleep "$(awk -v t="$1" -v d="$2" -v now="$(date +%s.%N)" 'BEGIN { s = t + d - now; printf "%.3f", (s > 0 ? s : 0) }')"; }

# Sets pid and t0 (when the music was asked for: Quobrel's Play click, or
# the other program's start, which is how it is asked to play a file).
# Background jobs of a script ignore SIGINT; the players get it back. What a
# player says goes to $log.
start_player() {
  local timidity=(env --default-signal=INT timidity -c "$QUOBREL_RUNTIME/timidity.cfg" -Os)
  local fluidsynth=(env --default-signal=INT fluidsynth -a pulseaudio -ni -q)
  case $1 in
    quobrel*)
      local program=${programs[$1]}
      XDG_DATA_HOME=$QUOBREL_RUNTIME/no-data XDG_DATA_DIRS=$QUOBREL_RUNTIME/no-data "$program" 2>>"$log" &
      pid=$!
      local id= _
      for _ in $(seq 500); do
        id=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1 || true)
        [ -n "$id" ] && break
        sleep 0.02
      done
      sleep 1.5   # the sound engine loads after the first frame
      # (a program that has died leaves no window: the run is left out)
      xdotool mousemove --window "$id" 150 177 click 1 || true
      xdotool key --window "$id" Home Down Down Down Down Down Down Down Down Down Down || true   # "Paradmarsch"
      xdotool mousemove --window "$id" 352 176 || true   # Play
      sleep 0.3
      quobrel_window=$id
      t0=$("$heard" click | awk '{ print $2 }')
      xdotool mousemove --window "$id" 392 176 || true ;;  # onto Stop, for later
    fluidsynth) t0=$(date +%s.%N); "${fluidsynth[@]}" "$soundfont" "$melody" >>"$log" 2>&1 & pid=$! ;;
    fluidsynth_matched) t0=$(date +%s.%N); "${fluidsynth[@]}" -z 2048 -R 0 -C 0 "$soundfont" "$melody" >>"$log" 2>&1 & pid=$! ;;
    timidity) t0=$(date +%s.%N); HOME=$home "${timidity[@]}" -id "$melody" >>"$log" 2>&1 & pid=$! ;;
    timidity_dry) t0=$(date +%s.%N); HOME=$home "${timidity[@]}" -EFreverb=d -EFchorus=d -id "$melody" >>"$log" 2>&1 & pid=$! ;;
    timidity_dry_b28) t0=$(date +%s.%N); HOME=$home "${timidity[@]}" -EFreverb=d -EFchorus=d -B 2,8 -id "$melody" >>"$log" 2>&1 & pid=$! ;;
    *) echo "whole_cost: no player $1" >&2; exit 2 ;;
  esac
}
# Sets t_stop: Quobrel's Stop click, or the other's Ctrl-C.
stop_sound() {
  case $1 in
    quobrel*) t_stop=$("$heard" click | awk '{ print $2 }') ;;
    *) t_stop=$(date +%s.%N); kill -INT "$pid" 2>/dev/null || true ;;
  esac
}
end_player() {
  case $1 in quobrel*) xdotool mousemove --window "$quobrel_window" 372 200 click 1 || true ;; esac   # Exit
  local _
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# One play of PLAYER; appends a line to results. With a recorder, also when
# the first sound and the last after the Stop were heard.
run() {  # PLAYER ROUND recorder|plain IDLE
  local p=$1 round=$2 setup=$3 idle=$4 q1 q2 pa pb sa sb wa wb after=- events=$QUOBREL_RUNTIME/events
  log=$logs/$p-$round-$setup.log
  start_player "$p"
  until_after "$t0" 2.5
  q1=$(queue_ms)
  until_after "$t0" "$settle_s"
  pa=$(ticks "$pid"); sa=$(ticks "${server_pids[@]}"); wa=$(switches "${server_pids[@]}")
  sleep "$window_s"
  pb=$(ticks "$pid"); sb=$(ticks "${server_pids[@]}"); wb=$(switches "${server_pids[@]}")
  if [ -z "$pa" ] || [ -z "$pb" ]; then  # it ended before its music did
    echo "whole_cost: $p ended early in round $round ($setup); it said:" >&2
    tail -5 "$log" >&2
    end_player "$p"
    echo "$setup $p $round failed" >>"$results"
    return 0
  fi
  q2=$(queue_ms)
  until_after "$t0" "$stop_at_s"
  stop_sound "$p"
  case $p in
    quobrel*)  # idle after the Stop, from 1 s on
      sleep 1
      local p1 s1
      p1=$(ticks "$pid"); s1=$(ticks "${server_pids[@]}")
      sleep "$idle_s"
      after=$(awk -v p="$(percent "$p1" "$(ticks "$pid")" "$idle_s")" -v s="$(percent "$s1" "$(ticks "${server_pids[@]}")" "$idle_s")" \
        -v idle="$idle" 'BEGIN { printf "%.3f", p + s - idle }') ;;
    *) sleep 0.5 ;;
  esac
  end_player "$p"
  local first=- from_stream=- stop=-
  if [ "$setup" = recorder ]; then
    read -r first from_stream stop < <(awk -v t0="$t0" -v ts="$t_stop" '
      $1 == "stream" && st == "" && $2 >= t0 - 0.05 { st = $2 }
      $1 == "sound" && first == "" && $2 >= t0 - 0.05 { first = $2 }
      $1 == "sound" && $2 <= ts && $3 >= ts - 0.2 { last = $3 }
      END { printf "%s %s %s\n", first == "" ? "-" : sprintf("%.1f", 1000 * (first - t0)),
                                 first == "" || st == "" ? "-" : sprintf("%.1f", 1000 * (first - st)),
                                 last == "" ? "-" : sprintf("%.1f", 1000 * (last - ts)) }' "$events")
  fi
  awk -v p="$p" -v r="$round" -v setup="$setup" -v pa="$pa" -v pb="$pb" -v sa="$sa" -v sb="$sb" -v wa="$wa" -v wb="$wb" \
    -v idle="$idle" -v hz="$hz" -v w="$window_s" -v q1="$q1" -v q2="$q2" -v first="$first" -v fs="$from_stream" \
    -v stop="$stop" -v after="$after" 'BEGIN {
      player = 100 * (pb - pa) / hz / w; extra = 100 * (sb - sa) / hz / w - idle
      printf "%s %s %d %.3f %.3f %.3f %.0f %.3f %s %s %s %s %s %s\n", setup, p, r, player, extra, player + extra,
             (wb - wa) / w, idle, q1, q2, first, fs, stop, after }' >>"$results"
}
server_idle() { local a b; a=$(ticks "${server_pids[@]}"); sleep 5; b=$(ticks "${server_pids[@]}"); percent "$a" "$b" 5; }

results=$QUOBREL_RUNTIME/results
: >"$results"
logs=${BENCH_LOGS:-$QUOBREL_RUNTIME/logs}
mkdir -p "$logs"
n=${#players[@]}
for ((r = 0; r < rounds; ++r)); do
  order=()
  for ((k = 0; k < n; ++k)); do order+=("${players[$((r % 2 ? n - 1 - k : k))]}"); done
  for setup in recorder plain; do
    rec=
    if [ "$setup" = recorder ]; then
      "$heard" record 10 >"$QUOBREL_RUNTIME/events" &
      rec=$!
      sleep 0.3
      # A fresh recorder leaves the next stream stalled a second or two: taken here.
      head -c 35280 /dev/zero | pacat --latency-msec=10 --format=s16le --rate=44100 --channels=2 || true
    fi
    sleep 1
    idle=$(server_idle)
    for p in "${order[@]}"; do run "$p" "$r" "$setup" "$idle"; done
    if [ -n "$rec" ]; then kill "$rec"; wait "$rec" 2>/dev/null || true; fi
  done
done
cp "$results" "${BENCH_RESULTS:-/dev/null}" 2>/dev/null || true
echo "whole_cost_$server (rounds $rounds in ABBA order; % of one core over ${window_s} s of Paradmarsch: player, server's extra over its idle, together as median (range);"
echo "  server wake-ups/s; queue: the server's buffer + sink latency at 2.5 s and at 28 s, in ms (PipeWire: tlength + the node's quantum);"
echo "  first sound from the request and from the stream's"
echo "  appearance, and Stop (the button, or Ctrl-C) to the last sample heard, by the monitor recorder, in ms)"
awk -v server="$server" '
  function sort(a, n,   i, j, t) { for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t } }
  function med(a, n) { sort(a, n); return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
  function stat(a, n, f) { if (n == 0) return "-"; sort(a, n); return sprintf(f " (" f "-" f ")", med(a, n), a[1], a[n]) }
  # Column k of the runs of player p in setup s, dashes left out, into V; returns how many.
  function col(s, p, k,   i, m) { m = 0; for (i = 1; i <= N; ++i) if (S[i] == s && P[i] == p && F[i, k] != "-") V[++m] = F[i, k]; return m }
  $4 == "failed" { failed[$2]++; next }
  {
    ++N; S[N] = $1; P[N] = $2; R[N] = $3; for (k = 4; k <= NF; ++k) F[N, k] = $k
    if (!($2 in seen)) { seen[$2] = 1; order[++M] = $2 }
    total[$1, $2, $3] = $6
  }
  END {
    for (si = 1; si <= 2; ++si) {
      s = si == 1 ? "plain" : "recorder"
      printf "whole_cost_%s %s\n", server, s == "plain" ? "without the recorder" : "with the recorder"
      for (i = 1; i <= M; ++i) {
        p = order[i]
        m = col(s, p, 6); if (m == 0) continue; line = "  " sprintf("%-19s", p) " together " stat(V, m, "%.2f")
        m = col(s, p, 4); line = line " player " stat(V, m, "%.2f")
        m = col(s, p, 5); line = line " server_extra " stat(V, m, "%.2f")
        m = col(s, p, 7); line = line " wakeups/s " sprintf("%.0f", med(V, m))
        m = col(s, p, 9); q1 = m ? sprintf("%.1f", med(V, m)) : "-"
        m = col(s, p, 10); q2 = m ? sprintf("%.1f", med(V, m)) : "-"
        line = line " queue " q1 "/" q2
        if (s == "recorder") {
          m = col(s, p, 11); line = line " first_sound " stat(V, m, "%.1f")
          m = col(s, p, 12); line = line " from_stream " stat(V, m, "%.1f")
          m = col(s, p, 13); line = line " stop " stat(V, m, "%.1f")
        }
        m = col(s, p, 14); if (m) line = line " idle_after_stop " stat(V, m, "%.2f")
        if (s == "plain" && failed[p]) line = line " (" failed[p] " runs ended early, left out)"
        print line
      }
      m = col(s, order[1], 8); printf "  server_idle %s\n", stat(V, m, "%.2f")
      # Paired by round: each ratio from the same round, then their median and range.
      for (qi = 1; qi <= M; ++qi) {
        q = order[qi]
        if (q !~ /^quobrel/) continue
        yards = "fluidsynth_matched 0.6 timidity_dry_b28 1.0 fluidsynth - timidity - timidity_dry -"
        if (q == "quobrel") for (i = 1; i <= M; ++i) if (order[i] ~ /^quobrel_/) yards = yards " " order[i] " -"
        ny = split(yards, yard, " ")
        for (y = 1; y < ny; y += 2) {
          m = 0
          for (r = 0; r < 100; ++r)
            if ((s, q, r) in total && (s, yard[y], r) in total && total[s, yard[y], r] > 0) V[++m] = total[s, q, r] / total[s, yard[y], r]
          if (m) printf "  %s_over_%s %s%s\n", q, yard[y], stat(V, m, "%.2f"), yard[y + 1] == "-" ? "" : " (goal at most " yard[y + 1] ")"
        }
      }
    }
  }' "$results"
