#!/usr/bin/env bash
# Bad files through Play in the real program, each in its folder under a
# signal's name ("Halt.mid"): each start fails with one line on standard
# error, nothing is heard, and the next Play of a good file ("Eld.mid") is.
#
#   bad_files_test.sh PROGRAM_DIR SEGMENTS_TOOL
set -euo pipefail
SOURCE=$1 SEGMENTS=$2
. "$(dirname "$0")/lib.sh"
e2e_require_servers

folder=$e2e_work/Hornsignaler
mkdir -p "$folder"
cp "$SOURCE"/quobrel "$SOURCE"/*.mid "$SOURCE"/*.MID "$SOURCE"/*.Mid "$folder/"
bad=$folder/Halt.mid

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

make_case() {
  rm -rf "$bad"
  case $1 in
    missing) ;;
    empty) : >"$bad" ;;
    truncated) head -c 60 "$SOURCE/Paradmarsch.mid" >"$bad" ;;
    random) head -c 4096 /dev/urandom >"$bad" ;;
    100MB) truncate -s 100M "$bad" ;;
    folder) mkdir "$bad" ;;
    fifo) mkfifo "$bad" ;;
    unreadable) cp "$SOURCE/Halt.mid" "$bad"; chmod 000 "$bad" ;;
    dangling_link) ln -s "$folder/nowhere.mid" "$bad" ;;
    huge_delta) midi '\0\1' '\0\377\121\3\377\377\377\377\377\377\177\220\74\100\0\377\57\0' >"$bad" ;;
    tempo_0) midi '\0\140' '\0\377\121\3\0\0\0\0\220\74\100\140\200\74\0\0\377\57\0' >"$bad" ;;
    thousands_of_tracks)
      local tracks=() i
      for i in $(seq 3000); do tracks+=('\0\377\57\0'); done
      midi '\0\140' "${tracks[@]}" >"$bad" ;;
  esac
}

cases=(missing empty truncated random 100MB folder fifo dangling_link huge_delta tempo_0 thousands_of_tracks)
# As root every file is readable: the case means nothing there.
[ "$(id -u)" -ne 0 ] && cases+=(unreadable)

record
launch "$folder/quobrel"
sleep 0.5
lines() { wc -l < "$e2e_work/stderr"; }
for c in "${cases[@]}"; do
  make_case "$c"
  before=$(lines)
  select_row 2   # "Halt"
  play
  t0=$(now)   # the click has been sent
  for _ in $(seq 200); do [ "$(lines)" -gt "$before" ] && break; sleep 0.005; done
  if [ "$(lines)" -gt "$before" ]; then
    echo "$c: failed after $(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.0f", 1000 * (b - a) }') ms: $(tail -1 "$e2e_work/stderr")"
  else
    [ "$c" = thousands_of_tracks ] || fail "$c: no line on standard error"
    echo "$c: a valid file with no notes, played in silence"
  fi
  kill -0 "$e2e_app_pid" 2>/dev/null || fail "$c: the program died"
  sleep 0.3
  select_row 3   # "Eld", a good file
  play
  sleep 0.6
  stop
  sleep 0.4
done
exit_button
await_exit
heard
[ "$e2e_status" -eq 0 ] || fail "exit status $e2e_status"
echo "stretches of sound heard: $(wc -l < "$e2e_work/segments") for ${#cases[@]} good plays"
[ "$(wc -l < "$e2e_work/segments")" -eq "${#cases[@]}" ] || fail "a bad file was heard, or a good one was not"
echo "PASS"
