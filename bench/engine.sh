#!/usr/bin/env bash
# Benchmarks the protection engine (not a test; prints figures). Every figure
# is a ratio of runs made side by side, in turns, in this one run: the machine
# may be shared and busy.
#  1. a 24-megapixel picture, glaze with lossless (PNG) output, against
#     decoding plus PNG-encoding the same picture: with libpng at its defaults
#     on one thread, and with the fastest encoder on this machine (the
#     engine's own, on every core); goal within 1.5x of each;
#  2. the engine's peak memory for that run against the decoded picture's
#     size; goal within 4x;
#  3. a 1080p H.264/AAC clip, glaze + harmony with MP4 output (the app's
#     default), against a plain ffmpeg decode + encode of the same clip at the
#     engine's own encoder settings; goal within 1.2x; and lossless MKV output
#     for information;
#  4. the engine's peak memory (with its ffmpeg helpers) for two lengths of
#     the clip: it must not grow with the length.
# Usage: bench/engine.sh [build-dir]   (default: build)
#        VIDEO_SECONDS=N sets the clip's length (default 10; 0 skips the video)
#        ROUNDS=N sets how many turns each run gets (default 3; the best counts)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
engine="$build/engine/larkspire-engine"
mt_baseline="$build/bench/png_baseline_mt"
[ -x "$engine" ] || { echo "no engine at $engine; build first (scripts/build.sh)"; exit 1; }
[ -x "$mt_baseline" ] || { echo "no $mt_baseline; build first (scripts/build.sh)"; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (apt-get install time)"; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/larkspire-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp" "$work/out"
video_seconds="${VIDEO_SECONDS:-10}"
rounds="${ROUNDS:-3}"

make_clip() {  # seconds, file: 1080p at 30 frames a second, moving detail, music-like sound
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=s=1920x1080:r=30:d=$1,noise=alls=4:allf=t+u" \
    -f lavfi -i "sine=f=220:d=$1" -f lavfi -i "anoisesrc=a=0.03:d=$1" \
    -filter_complex "[1][2]amix=inputs=2,aformat=channel_layouts=stereo[a]" -map 0:v -map "[a]" \
    -c:v libx264 -preset fast -crf 20 -pix_fmt yuv420p -c:a aac -b:a 192k "$2"
}

echo "== making the inputs"
# a photo-sized picture with detail everywhere, as a camera JPEG
ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=s=6000x4000,noise=alls=12:allf=u" -frames:v 1 -q:v 2 \
  "$work/photo.jpg"
if [ "$video_seconds" -gt 0 ]; then
  make_clip "$video_seconds" "$work/clip.mp4"
  make_clip $((video_seconds * 2)) "$work/long.mp4"
fi
cc -O2 -o "$work/png_baseline" bench/png_baseline.c -ljpeg -lpng

# runs a command; prints "seconds cpu-seconds peak-KiB" (peak of the largest process)
measure() {
  rm -rf "$work/out" && mkdir -p "$work/out"
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
    echo "failed: $*"; cat "$work/out.txt" "$work/err.txt"; exit 1; }
  awk '{print $1, $2 + $3, $4}' "$work/time.txt"
}
# the lesser of two "seconds cpu peak" lines, by seconds
best() { if [ -z "$1" ] || awk -v a="${2%% *}" -v b="${1%% *}" 'BEGIN{exit !(a<b)}'; then echo "$2"; else echo "$1"; fi; }

# the resident memory of a process and all its descendants, in KiB
tree_rss() {
  local todo=("$1") all=() p k
  while ((${#todo[@]})); do
    p="${todo[0]}"; todo=("${todo[@]:1}"); all+=("$p")
    for k in $(cat /proc/"$p"/task/*/children 2>/dev/null); do todo+=("$k"); done
  done
  for p in "${all[@]}"; do awk '/^VmRSS/{print $2}' /proc/"$p"/status 2>/dev/null; done | awk '{s+=$1} END{print s+0}'
}
# runs a command, sampling its process tree's memory; prints the peak in KiB
peak_tree_rss() {
  rm -rf "$work/out" && mkdir -p "$work/out"
  "$@" >"$work/out.txt" 2>"$work/err.txt" &
  local pid=$! peak=0 now
  while kill -0 "$pid" 2>/dev/null; do
    now="$(tree_rss "$pid")"; [ "$now" -gt "$peak" ] && peak="$now"
    sleep 0.05
  done
  wait "$pid" || { echo "failed: $*"; cat "$work/out.txt" "$work/err.txt"; exit 1; }
  echo "$peak"
}

glaze='{"methods":["glaze"],"format":"lossless","intensity":0.05,"target":""}'
echo "== 24-megapixel picture, glaze, lossless output ($(nproc) cores, best of $rounds turns each)"
single="" multi="" eng=""
for _ in $(seq "$rounds"); do
  single="$(best "$single" "$(measure "$work/png_baseline" "$work/photo.jpg" "$work/out/baseline.png")")"
  multi="$(best "$multi" "$(measure "$mt_baseline" "$work/photo.jpg" "$work/out/baseline.png")")"
  eng="$(best "$eng" "$(measure env TMPDIR="$work/tmp" "$engine" --settings "$glaze" --input "$work/photo.jpg" --out "$work/out")")"
done
decoded=$((6000 * 4000 * 3))
awk -v s="$single" -v m="$multi" -v e="$eng" -v d="$decoded" 'BEGIN{
  split(s, S, " "); split(m, M, " "); split(e, E, " ")
  printf "decode + PNG encode, libpng defaults, 1 thread:   %6.2f s\n", S[1]
  printf "decode + PNG encode, every core (engine writer):  %6.2f s\n", M[1]
  printf "engine (glaze, lossless output):                   %6.2f s\n", E[1]
  printf "time ratio engine / 1-thread baseline:   %.2fx (goal <= 1.5x)\n", E[1] / S[1]
  printf "time ratio engine / every-core baseline: %.2fx (goal <= 1.5x)\n", E[1] / M[1]
  printf "engine peak memory: %.0f MiB, decoded picture: %.0f MiB, ratio %.2fx (goal <= 4x)\n", E[3] / 1024, d / 1048576, E[3] * 1024 / d}'

[ "$video_seconds" -gt 0 ] || exit 0
mp4='{"methods":["glaze","harmony"],"format":"original","intensity":0.05,"target":""}'
mkv='{"methods":["glaze","harmony"],"format":"lossless","intensity":0.05,"target":""}'
# the engine's own encoder settings, sound at its 96 kb/s a channel
plain=(ffmpeg -nostdin -loglevel error -y -i "$work/clip.mp4" -c:v libx264 -preset medium -crf 18 -pix_fmt yuv420p
       -c:a aac -b:a 192k -movflags +faststart "$work/out/plain.mp4")
echo "== 1080p video, ${video_seconds} s, glaze + harmony (best of $rounds turns each)"
base="" eng="" lossless=""
for _ in $(seq "$rounds"); do
  base="$(best "$base" "$(measure "${plain[@]}")")"
  eng="$(best "$eng" "$(measure env TMPDIR="$work/tmp" "$engine" --settings "$mp4" --input "$work/clip.mp4" --out "$work/out")")"
done
lossless="$(measure env TMPDIR="$work/tmp" "$engine" --settings "$mkv" --input "$work/clip.mp4" --out "$work/out")"
awk -v b="$base" -v e="$eng" -v l="$lossless" -v d="$video_seconds" 'BEGIN{
  split(b, B, " "); split(e, E, " "); split(l, L, " ")
  printf "plain ffmpeg decode + encode (same settings): %6.2f s (%.0f s of processor time)\n", B[1], B[2]
  printf "engine, MP4 output, checked while encoding:   %6.2f s (%.0f s of processor time)\n", E[1], E[2]
  printf "video time ratio engine / plain: %.2fx (goal <= 1.2x); processor time ratio %.2fx\n", E[1] / B[1], E[2] / B[2]
  printf "engine, lossless MKV output: %.2f s (%.1f s of work per minute of video)\n", L[1], L[1] * 60 / d}'
short="$(peak_tree_rss env TMPDIR="$work/tmp" "$engine" --settings "$mp4" --input "$work/clip.mp4" --out "$work/out")"
long="$(peak_tree_rss env TMPDIR="$work/tmp" "$engine" --settings "$mp4" --input "$work/long.mp4" --out "$work/out")"
awk -v s="$short" -v l="$long" -v d="$video_seconds" 'BEGIN{
  printf "peak memory with the ffmpeg helpers: %.0f MiB for %d s, %.0f MiB for %d s (ratio %.2f; flat is 1)\n", s / 1024, d, l / 1024, 2 * d, l / s}'
