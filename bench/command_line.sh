#!/usr/bin/env bash
# The program without its window: --play from its start to the first sound
# heard, against starting the window and pressing Play as soon as it shows;
# and --export's speed against fluidsynth's own file renderer (-F) on the
# same file and SoundFont. Uses the Xvfb and PulseAudio that bench/run.sh
# starts (a recorder on the null sink keeps it running); the first sound is
# found on the null sink's monitor, recorded.
#
#   command_line.sh BUILD_DIR RUNS
set -euo pipefail
build=$1 runs=$2
program=$build/program/quobrel
segments=$build/tests/segments
soundfont=/usr/share/sounds/sf2/default-GM.sf2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
no_data=$work/no-data
export XDG_DATA_HOME=$no_data XDG_DATA_DIRS=$no_data

rec_pid=
record() {
  rm -f "$work/rec.raw"
  parecord --latency-msec=10 --device=test.monitor --raw --format=s16le --rate=44100 --channels=2 "$work/rec.raw" &
  rec_pid=$!
  for _ in $(seq 200); do [ -s "$work/rec.raw" ] && return 0; sleep 0.01; done
  echo "bench: the recorder received nothing" >&2
  return 1
}
# Milliseconds from FROM_NS (the wall clock) to the first sound recorded.
first_sound_ms() {
  local stopped
  stopped=$(date +%s%N)
  kill "$rec_pid"; wait "$rec_pid" 2>/dev/null || true
  "$segments" <"$work/rec.raw" | head -1 | awk -v from="$1" -v stopped="$stopped" -v bytes="$(stat -c %s "$work/rec.raw")" '
    { printf "%.0f\n", (stopped - (bytes / 176400 - $1) * 1e9 - from) / 1e6 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (!NR) { print "none"; exit }
  printf "median %.0f min %.0f max %.0f (n = %d)", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR], NR }'; }

echo "==> --play Halt, from the program's start to the first sound, against the window started and Play pressed as soon as it shows (ms, $runs runs each, alternating)"
: >"$work/play" ; : >"$work/window" ; : >"$work/click"
for ((r = 0; r < runs; ++r)); do
  record
  t0=$(date +%s%N)
  env -u DISPLAY "$program" --play Halt 2>/dev/null &
  pid=$!
  sleep 1.5
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
  first_sound_ms "$t0" >>"$work/play"

  record
  t0=$(date +%s%N)
  "$program" 2>/dev/null &
  pid=$!
  id=
  for _ in $(seq 2000); do
    id=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && break
    sleep 0.002
  done
  xdotool mousemove --window "$id" 150 177 click 1 key --window "$id" Home Down Down
  t_click=$(date +%s%N)
  xdotool mousemove --window "$id" 352 176 click 1
  sleep 1.5
  ms=$(first_sound_ms "$t0")
  echo "$ms" >>"$work/window"
  echo $((ms - (t_click - t0) / 1000000)) >>"$work/click"
  xdotool mousemove --window "$id" 372 200 click 1   # Exit
  wait "$pid" 2>/dev/null || true
done
echo "play_first_sound_ms command_line $(median <"$work/play")"
echo "play_first_sound_ms window_started_then_play $(median <"$work/window")"
echo "play_first_sound_ms window_from_the_click $(median <"$work/click")"

echo "==> --export against fluidsynth -F, Revelj.MID with the same SoundFont ($runs runs each, alternating)"
: >"$work/ours"; : >"$work/flac"; : >"$work/theirs"
for ((r = 0; r < runs; ++r)); do
  t=$(date +%s%N); "$program" --export Revelj "$work/ours.wav"; echo $((($(date +%s%N) - t) / 1000000)) >>"$work/ours"
  t=$(date +%s%N); "$program" --export Revelj "$work/ours.flac"; echo $((($(date +%s%N) - t) / 1000000)) >>"$work/flac"
  t=$(date +%s%N)
  fluidsynth -ni -q -R 0 -C 0 -g 0.5 -r 44100 -F "$work/theirs.wav" "$soundfont" "$build/program/Revelj.MID" >/dev/null 2>&1
  echo $((($(date +%s%N) - t) / 1000000)) >>"$work/theirs"
done
for what in ours flac theirs; do
  file=$work/$what.wav
  [ "$what" = flac ] && file=$work/ours.flac
  seconds=$(soxi -D "$file")
  ms=$(median <"$work/$what" | awk '{ print $2 }')
  name=$([ "$what" = theirs ] && echo fluidsynth_F || echo "quobrel_export_$([ "$what" = flac ] && echo flac || echo wav)")
  awk -v n="$name" -v ms="$ms" -v s="$seconds" -v all="$(median <"$work/$what")" \
    'BEGIN { printf "export_ms %s %s; %.2f s of sound, %.0f times faster than it plays\n", n, all, s, s * 1000 / ms }'
done
