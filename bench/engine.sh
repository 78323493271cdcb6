#!/usr/bin/env bash
# Benchmarks the protection engine (not a test; prints figures):
#  1. a 24-megapixel picture, glaze with lossless (PNG) output: the engine's
#     time against decoding plus PNG-encoding the same picture with the same
#     libraries (libjpeg, libpng at its defaults, one thread); goal within 1.5x;
#  2. the engine's peak memory for that run against the decoded picture's size;
#     goal within 4x;
#  3. seconds of work per minute of 1080p video for glaze + harmony (MP4 output,
#     the app's default), and for lossless MKV output.
# Usage: bench/engine.sh [build-dir]   (default: build)
#        VIDEO_SECONDS=N sets the clip's length (default 20; 0 skips the video)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
engine="$build/engine/larkspire-engine"
[ -x "$engine" ] || { echo "no engine at $engine; build first (scripts/build.sh)"; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (apt-get install time)"; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/larkspire-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp"
video_seconds="${VIDEO_SECONDS:-20}"

echo "== making the inputs"
# a photo-sized picture with detail everywhere, as a camera JPEG
ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=s=6000x4000,noise=alls=12:allf=u" -frames:v 1 -q:v 2 \
  "$work/photo.jpg"
# 1080p at 30 frames a second with moving detail and music-like sound
[ "$video_seconds" -gt 0 ] && ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=s=1920x1080:r=30:d=$video_seconds,noise=alls=4:allf=t+u" \
  -f lavfi -i "sine=f=220:d=$video_seconds" -f lavfi -i "anoisesrc=a=0.03:d=$video_seconds" \
  -filter_complex "[1][2]amix=inputs=2,aformat=channel_layouts=stereo[a]" -map 0:v -map "[a]" \
  -c:v libx264 -preset fast -crf 20 -pix_fmt yuv420p -c:a aac -b:a 192k "$work/clip.mp4"
cc -O2 -o "$work/png_baseline" bench/png_baseline.c -ljpeg -lpng

# runs a command, prints "seconds peak-KiB"
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
    echo "failed: $*"; cat "$work/out.txt" "$work/err.txt"; exit 1; }
  cat "$work/time.txt"
}
best_of() {  # best of three runs: "seconds peak-KiB"
  local best="" line
  for _ in 1 2 3; do
    line="$(measure "$@")"
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN{exit !(a<b)}'; then best="$line"; fi
    rm -rf "$work/out" && mkdir -p "$work/out"
  done
  echo "$best"
}

settings='{"methods":["glaze"],"format":"lossless","intensity":0.05,"target":""}'
mkdir -p "$work/out"
echo "== 24-megapixel picture, glaze, lossless output ($(nproc) cores)"
base="$(best_of "$work/png_baseline" "$work/photo.jpg" "$work/out/baseline.png")"
fast="$(best_of "$work/png_baseline" "$work/photo.jpg" "$work/out/baseline.png" 1)"
eng="$(best_of env TMPDIR="$work/tmp" "$engine" --settings "$settings" --input "$work/photo.jpg" --out "$work/out")"
decoded=$((6000 * 4000 * 3))
awk -v b="${base%% *}" -v f="${fast%% *}" -v e="${eng%% *}" 'BEGIN{
  printf "decode + PNG encode, libpng defaults (1 thread): %.2f s\n", b
  printf "decode + PNG encode, zlib level 1 (1 thread):   %.2f s\n", f
  printf "engine (glaze, lossless, libpng-default level): %.2f s\n", e
  printf "time ratio engine / baseline at libpng defaults: %.2fx (goal <= 1.5x)\n", e/b
  printf "time ratio engine / fastest baseline (level 1):  %.2fx\n", e/f}'
awk -v m="${eng##* }" -v d="$decoded" 'BEGIN{printf "engine peak memory: %.0f MiB, decoded picture: %.0f MiB, ratio %.2fx (goal <= 4x)\n", m/1024, d/1048576, m*1024/d}'

[ "$video_seconds" -gt 0 ] || exit 0
echo "== 1080p video, glaze + harmony, ${video_seconds} s clip"
for format in original lossless; do
  rm -rf "$work/out" && mkdir -p "$work/out"
  settings="{\"methods\":[\"glaze\",\"harmony\"],\"format\":\"$format\",\"intensity\":0.05,\"target\":\"\"}"
  run="$(measure env TMPDIR="$work/tmp" "$engine" --settings "$settings" --input "$work/clip.mp4" --out "$work/out")"
  label=$([ "$format" = original ] && echo "MP4 (H.264/AAC)" || echo "lossless MKV (FFV1)")
  awk -v s="${run%% *}" -v d="$video_seconds" -v l="$label" 'BEGIN{printf "%-20s %.1f s of work per minute of video (%.1f s for %d s)\n", l ":", s*60/d, s, d}'
done
