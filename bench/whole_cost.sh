#!/usr/bin/env bash
# CPU of a player and of the sound server together, while Paradmarsch plays:
# Quobrel against fluidsynth at 512x4 and timidity through ALSA's PulseAudio
# plugin, the same SoundFont, file and private server (no recorder on it, so
# that only the player's stream sets the sink's latency). Rounds in rotating
# order; % of one core over 25 s of music, from the processes' ticks in /proc;
# the server's extra over its idle, and its wake-ups per second (voluntary and
# involuntary context switches of all its threads, /proc/PID/task/*/status).
#
#   whole_cost.sh BUILD_DIR pulse|pipewire [ROUNDS] [PLAYER...]
# PLAYER: quobrel fluidsynth timidity (all three by default). Needs DISPLAY.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$1 server=$2 rounds=${3:-5}
shift $(( $# < 3 ? $# : 3 ))
players=("$@")
[ ${#players[@]} -gt 0 ] || players=(quobrel fluidsynth timidity)
program=$build/program/quobrel
melody=$build/program/Paradmarsch.mid
soundfont=/usr/share/sounds/sf2/default-GM.sf2
window_s=${BENCH_WINDOW_S:-25} settle_s=3   # measured from 3 s after Play: past start-up and a fresh null sink's stall

QUOBREL_RUNTIME=$(mktemp -d /tmp/quobrel-cost.XXXXXX)
. "$here/scripts/lib/services.sh"
trap stop_services EXIT
case $server in
  pulse) start_pulse >/dev/null; server_pids=("$_quobrel_pulse") ;;
  pipewire) start_pipewire >/dev/null; server_pids=("$_quobrel_pipewire" "$_quobrel_pulse" "$_quobrel_wireplumber") ;;
  *) echo "whole_cost: no server $server" >&2; exit 2 ;;
esac
# timidity: the SoundFont, and ALSA's default device through PulseAudio.
home=$QUOBREL_RUNTIME/home
mkdir -p "$home"
printf 'soundfont %s\n' "$soundfont" >"$QUOBREL_RUNTIME/timidity.cfg"
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$home/.asoundrc"

hz=$(getconf CLK_TCK)
ticks() { local p t=0; for p in "$@"; do t=$((t + $(awk '{ print $14 + $15 }' "/proc/$p/stat"))); done; echo "$t"; }
switches() {  # PID...; threads come and go while they are read
  local p
  for p in "$@"; do cat /proc/"$p"/task/*/status 2>/dev/null || true; done |
    awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'
}

# Sets pid, and t0 (when the music was asked for).
start_player() {
  case $1 in
    quobrel)
      XDG_DATA_HOME=$QUOBREL_RUNTIME/no-data XDG_DATA_DIRS=$QUOBREL_RUNTIME/no-data "$program" 2>/dev/null &
      pid=$!
      local id= _
      for _ in $(seq 500); do
        id=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1 || true)
        [ -n "$id" ] && break
        sleep 0.02
      done
      sleep 1.5   # the sound engine loads after the first frame
      xdotool mousemove --window "$id" 150 177 click 1
      xdotool key --window "$id" Home Down Down Down Down Down Down Down Down Down Down   # "Paradmarsch"
      sleep 0.3
      quobrel_window=$id
      t0=$(date +%s.%N)
      xdotool mousemove --window "$id" 352 176 click 1 ;;
    fluidsynth)
      t0=$(date +%s.%N)
      fluidsynth -a pulseaudio -z 512 -c 4 -ni -q "$soundfont" "$melody" >/dev/null 2>&1 &
      pid=$! ;;
    timidity)
      t0=$(date +%s.%N)
      HOME=$home timidity -c "$QUOBREL_RUNTIME/timidity.cfg" -Os -id "$melody" >/dev/null 2>&1 &
      pid=$! ;;
  esac
}
stop_player() {
  if [ "$1" = quobrel ]; then xdotool mousemove --window "$quobrel_window" 372 200 click 1; fi   # Exit
  sleep 0.5
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
until_after() { sleep "$(awk -v t="$1" -v d="$2" -v now="$(date +%s.%N)" 'BEGIN { s = t + d - now; printf "%.3f", (s > 0 ? s : 0) }')"; }

results=$QUOBREL_RUNTIME/results
: >"$results"
for ((r = 0; r < rounds; ++r)); do
  # The server's idle, with nothing connected.
  sleep 1
  a=$(ticks "${server_pids[@]}"); sleep 5; b=$(ticks "${server_pids[@]}")
  idle=$(awk -v a="$a" -v b="$b" -v hz="$hz" 'BEGIN { printf "%.3f", 100 * (b - a) / hz / 5 }')
  n=${#players[@]}
  for ((k = 0; k < n; ++k)); do
    p=${players[$(((k + r) % n))]}
    start_player "$p"
    until_after "$t0" "$settle_s"
    pa=$(ticks "$pid"); sa=$(ticks "${server_pids[@]}"); wa=$(switches "${server_pids[@]}")
    sleep "$window_s"
    pb=$(ticks "$pid"); sb=$(ticks "${server_pids[@]}"); wb=$(switches "${server_pids[@]}")
    stop_player "$p"
    awk -v p="$p" -v pa="$pa" -v pb="$pb" -v sa="$sa" -v sb="$sb" -v wa="$wa" -v wb="$wb" -v idle="$idle" \
      -v hz="$hz" -v w="$window_s" 'BEGIN {
        player = 100 * (pb - pa) / hz / w; extra = 100 * (sb - sa) / hz / w - idle
        printf "%s %.3f %.3f %.3f %.0f %.3f\n", p, player, extra, player + extra, (wb - wa) / w, idle }' >>"$results"
  done
done
echo "whole_cost_$server (rounds $rounds; player, server's extra over its idle, together, in % of one core over ${window_s} s of Paradmarsch; server wake-ups/s)"
awk -v server="$server" '
  function med(a, n,   i, j, t) { for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
                                  return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
  function span(a, n,   i, lo, hi) { lo = hi = a[1]; for (i = 2; i <= n; ++i) { if (a[i] < lo) lo = a[i]; if (a[i] > hi) hi = a[i] }
                                      return sprintf("%.2f-%.2f", lo, hi) }
  { k = ++n[$1]; pl[$1, k] = $2; ex[$1, k] = $3; to[$1, k] = $4; wk[$1, k] = $5; id[k] = $6; if (!($1 in seen)) { seen[$1] = 1; order[++m] = $1 } }
  END {
    for (i = 1; i <= m; ++i) {
      p = order[i]; c = n[p]
      for (k = 1; k <= c; ++k) { A[k] = pl[p, k]; B[k] = ex[p, k]; C[k] = to[p, k]; D[k] = wk[p, k] }
      sp = span(C, c); mp = med(A, c); me = med(B, c); mt = med(C, c); mw = med(D, c)
      total[p] = mt
      printf "whole_cost_%s %s player %.2f server_extra %.2f together %.2f (%s) server_wakeups_per_s %.0f\n", server, p, mp, me, mt, sp, mw
    }
    c = n[order[1]]; for (k = 1; k <= c; ++k) A[k] = id[k]
    printf "whole_cost_%s server_idle_percent %.2f\n", server, med(A, c)
    if (("quobrel" in total) && ("fluidsynth" in total) && total["fluidsynth"] > 0)
      printf "whole_cost_%s quobrel_over_fluidsynth %.2f (goal at most 0.3)\n", server, total["quobrel"] / total["fluidsynth"]
    if (("quobrel" in total) && ("timidity" in total) && total["timidity"] > 0)
      printf "whole_cost_%s quobrel_over_timidity %.2f (goal at most 1.0)\n", server, total["quobrel"] / total["timidity"]
  }' "$results"
