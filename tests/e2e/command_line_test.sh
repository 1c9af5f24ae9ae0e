#!/usr/bin/env bash
# The program without its window, with no display, on a PulseAudio server of
# the test's own: --play of "Halt", which loads no Qt plugin, is heard once,
# as long as the melody sounds, and returns once it has rung out, with status
# 0; a user's own file is played in place of the shipped one; "Tre appeller"
# is heard three times; SIGTERM and SIGINT during a melody silence it (within
# a second here; how soon, bench/run.sh measures), with status 143 and 130; without a sound server, status 1 and one
# line. --export of "Halt" sounds as fluidsynth's own render of the same file
# (as long, as loud), its FLAC holds the same samples, and a failed export (a
# folder that cannot be written, a file system too small) leaves nothing
# behind and the file it was to replace as it was.
#
#   command_line_test.sh PROGRAM_DIR SEGMENTS_TOOL
set -euo pipefail
SOURCE=$1 SEGMENTS=$2
. "$(dirname "$0")/lib.sh"
e2e_need pulseaudio pactl parecord sox soxi fluidsynth
e2e_services
start_pulse || fail "PulseAudio did not start"
mounts=()
cleanup_mounts() {
  local m
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
  e2e_cleanup
}
trap cleanup_mounts EXIT

PROGRAM=$SOURCE/quobrel
soundfont=/usr/share/sounds/sf2/default-GM.sf2
# Without a display, and with the X11 plugin asked for: a window tried
# would fail. The data folders are empty ones unless a test names others.
quobrel() {
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb QT_DEBUG_PLUGINS=1 \
    XDG_DATA_HOME="${E2E_DATA_HOME:-$e2e_work/no-data}" XDG_DATA_DIRS="$e2e_work/no-data" "$PROGRAM" "$@"
}
# Stretches of sound in a sound file.
stretches() { sox "$1" -t raw -e signed -b 16 -c 2 -r 44100 - | "$SEGMENTS"; }
# Plays SIGNAL while recording; sets e2e_status, t_start and t_end.
play_heard() {
  record
  t_start=$(now)
  e2e_status=0
  quobrel --play "$1" 2>"$e2e_work/stderr" || e2e_status=$?
  t_end=$(now)
  heard
}

echo "--- --export Halt, against fluidsynth's own render of the same file"
quobrel --export Halt "$e2e_work/halt.wav" 2>"$e2e_work/stderr" || fail "--export Halt: status $?"
grep -q . "$e2e_work/stderr" && fail "--export complained"
[ "$(soxi -r "$e2e_work/halt.wav") $(soxi -c "$e2e_work/halt.wav") $(soxi -t "$e2e_work/halt.wav")" = "44100 2 wav" ] ||
  fail "not a 44.1 kHz stereo WAV: $(soxi "$e2e_work/halt.wav")"
fluidsynth -ni -q -R 0 -C 0 -g 0.5 -r 44100 -F "$e2e_work/reference.wav" "$soundfont" "$SOURCE/Halt.mid" >/dev/null 2>&1
ours=$(stretches "$e2e_work/halt.wav") theirs=$(stretches "$e2e_work/reference.wav")
echo "ours: $ours; fluidsynth's: $theirs"
[ "$(wc -l <<<"$ours")" -eq 1 ] && [ "$(wc -l <<<"$theirs")" -eq 1 ] || fail "not one stretch of sound each"
# As loud over the melody: RMS and peak in dB.
level() { sox "$1" -n trim 0 "$2" stats 2>&1 | awk '/^RMS lev dB/ { r = $4 } /^Pk lev dB/ { p = $4 } END { print r, p }'; }
end=$(awk '{ print $2 }' <<<"$theirs")
read -r our_rms our_peak <<<"$(level "$e2e_work/halt.wav" "$end")"
read -r their_rms their_peak <<<"$(level "$e2e_work/reference.wav" "$end")"
awk -v a="$ours" -v b="$theirs" -v r1="$our_rms" -v r2="$their_rms" -v p1="$our_peak" -v p2="$their_peak" 'BEGIN {
  split(a, x, " "); split(b, y, " ")
  printf "sounds %.3f s against %.3f s; RMS %.2f against %.2f dB, peak %.2f against %.2f dB\n", x[2] - x[1], y[2] - y[1], r1, r2, p1, p2
  d = (x[2] - x[1]) - (y[2] - y[1]); if (d < 0) d = -d
  dr = r1 - r2; if (dr < 0) dr = -dr
  dp = p1 - p2; if (dp < 0) dp = -dp
  exit !(d <= 0.05 && dr <= 0.5 && dp <= 0.5) }' || fail "the export does not sound as fluidsynth's render"
halt_sounds=$(awk '{ printf "%.3f", $2 - $1 }' <<<"$ours")

quobrel --export 3 "$e2e_work/halt.FLAC" 2>"$e2e_work/stderr" || fail "--export to FLAC: status $?"
[ "$(soxi -t "$e2e_work/halt.FLAC")" = flac ] || fail "not a FLAC file: $(soxi "$e2e_work/halt.FLAC")"
cmp -s <(sox "$e2e_work/halt.FLAC" -t raw -) <(sox "$e2e_work/halt.wav" -t raw -) || fail "the FLAC's samples are not the WAV's"
# Written beside and renamed: an existing file is replaced, and nothing else is left.
echo old >"$e2e_work/tapto.wav"
quobrel --export Tapto "$e2e_work/tapto.wav" 2>"$e2e_work/stderr" || fail "--export onto a file: status $?"
[ "$(soxi -t "$e2e_work/tapto.wav")" = wav ] || fail "the file was not replaced"
leftover=$(find "$e2e_work" -maxdepth 1 -name '.*part' | head -1)
[ -z "$leftover" ] || fail "left behind: $leftover"
echo "ok: WAV and FLAC at 44.1 kHz in stereo, an existing file replaced"

echo "--- --export that cannot be written: nothing left behind"
# As root, file systems of the test's own: one read-only, one too small for
# the file; otherwise a folder without write permission and a file size
# limit (RLIMIT_FSIZE), which ends a write as a full disk does.
ro=$e2e_work/read-only small=$e2e_work/small
mkdir -p "$ro" "$small"
limit=unlimited
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=64k tmpfs "$small" 2>/dev/null; then
  mounts+=("$small")
  mount -t tmpfs -o size=64k tmpfs "$ro" || fail "cannot mount a second tmpfs"
  mounts+=("$ro")
  how="a read-only tmpfs and a tmpfs of 64 KiB"
  make_read_only() { mount -o remount,ro "$ro"; }
elif [ "$(id -u)" -ne 0 ]; then
  limit=64
  how="a folder without write permission and a file size limit of 64 KiB"
  make_read_only() { chmod a-w "$ro"; }
else
  echo "as root, and no tmpfs may be mounted: skipped"; exit 77
fi
echo "their old file" >"$ro/halt.wav"
echo "their old file" >"$small/halt.wav"
make_read_only
for folder in "$ro" "$small"; do
  status=0
  (if [ "$folder" = "$small" ]; then ulimit -f "$limit"; fi; quobrel --export "Fyra appeller" "$folder/halt.wav") \
    2>"$e2e_work/stderr" || status=$?
  [ "$status" -eq 1 ] || fail "--export into $folder: status $status, not 1"
  [ "$(wc -l <"$e2e_work/stderr")" -eq 1 ] || fail "not one line on standard error"
  grep -q '^quobrel: cannot export "Fyra appeller" from .*Appell\.mid to .*halt\.wav: ' "$e2e_work/stderr" ||
    fail "the line does not say what: $(cat "$e2e_work/stderr")"
  echo "said: $(cat "$e2e_work/stderr")"
  [ "$(ls -A "$folder")" = halt.wav ] || fail "left behind in $folder: $(ls -A "$folder")"
  [ "$(cat "$folder/halt.wav")" = "their old file" ] || fail "the file it was to replace was changed"
done
[ "$limit" = unlimited ] || chmod u+w "$ro"
echo "ok: on $how"

echo "--- --play Halt"
play_heard Halt
[ "$e2e_status" -eq 0 ] || fail "--play Halt: status $e2e_status"
grep -q . "$e2e_work/stderr" && fail "--play complained (a Qt plugin loaded?)"
expect_stretches "Halt $(awk -v s="$halt_sounds" 'BEGIN { print s - 0.1, s + 0.1 }')"
# It returned once the last note had rung out, not before, and soon after.
awk -v n="$e2e_rec_seconds" -v s="$e2e_rec_stopped" -v t="$t_end" '{ e = s - n + $2 } END {
  printf "returned %.3f s after the sound ended\n", t - e; exit !(t - e >= -0.05 && t - e <= 1.0) }' \
  "$e2e_work/segments" || fail "it did not return as the sound ended"

echo "--- --play Halt, with the user's own Halt.mid"
mkdir -p "$e2e_work/home/quobrel"
trumpet_note '\140' >"$e2e_work/home/quobrel/HALT.MID"   # 0.5 s
E2E_DATA_HOME=$e2e_work/home play_heard "halt"
[ "$e2e_status" -eq 0 ] || fail "status $e2e_status"
expect_stretches "the_user's_note 0.4 0.9"

echo "--- --play \"Tre appeller\""
play_heard "Tre appeller"
[ "$e2e_status" -eq 0 ] || fail "status $e2e_status"
expect_stretches "appell 2.7 -" "appell 2.7 -" "appell 2.7 -"

echo "--- SIGTERM and SIGINT during a melody"
record
: >"$e2e_work/runs"
for signal in TERM INT; do
  mark=$(rec_now)
  # The shell starts a job with SIGINT ignored, which the program keeps (see
  # below): not here.
  env --default-signal=INT -u DISPLAY XDG_DATA_HOME="$e2e_work/no-data" \
    XDG_DATA_DIRS="$e2e_work/no-data" "$PROGRAM" --play Paradmarsch 2>>"$e2e_work/stderr" &
  e2e_app_pid=$!
  t_play=$(now)
  await_sound "$mark"   # however late it comes
  sleep 0.5
  kill -"$signal" "$e2e_app_pid"; t_kill=$(now)
  await_exit
  want=$([ "$signal" = TERM ] && echo 143 || echo 130)
  [ "$e2e_status" -eq "$want" ] || fail "SIG$signal: status $e2e_status, not $want"
  echo "SIG$signal: ended $e2e_took s after it"
  echo "$t_play $t_kill SIG$signal" >>"$e2e_work/runs"
  sleep 0.3
done
heard 0.15
expect_silent_after 1.0 "the signal"   # how soon, bench/run.sh measures

echo "--- a signal ignored when it started stays ignored (nohup's SIGHUP)"
record
mark=$(rec_now)
env --ignore-signal=HUP --default-signal=INT -u DISPLAY XDG_DATA_HOME="$e2e_work/no-data" \
  XDG_DATA_DIRS="$e2e_work/no-data" "$PROGRAM" --play Halt 2>>"$e2e_work/stderr" &
e2e_app_pid=$!
await_sound "$mark"
kill -HUP "$e2e_app_pid"
await_exit
[ "$e2e_status" -eq 0 ] || fail "SIGHUP ignored at the start ended it: status $e2e_status, not 0"
echo "SIGHUP while it was ignored: played to its end, status 0"

echo "--- --play with no sound server"
e2e_status=0
PULSE_SERVER=unix:$e2e_work/no-server quobrel --play Halt 2>"$e2e_work/stderr" || e2e_status=$?
[ "$e2e_status" -eq 1 ] || fail "status $e2e_status, not 1"
[ "$(wc -l <"$e2e_work/stderr")" -eq 1 ] || fail "not one line on standard error"
grep -q '^quobrel: cannot play "Halt" from .*Halt\.mid: no sound output' "$e2e_work/stderr" || fail "the line does not say why"
echo "said: $(cat "$e2e_work/stderr")"
echo "PASS"
