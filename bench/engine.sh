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
#  3. 1080p H.264/AAC clips, glaze + harmony with MP4 output (the app's
#     default), each against a decode + encode of the same clip by ffmpeg at
#     the engine's own encoder settings; goal within 1.3x of each:
#     a noisy clip, against a plain decode + encode;
#     a clean clip, against a decode + encode that also adds temporal noise of
#     the texture's size (ffmpeg's noise filter, its strength chosen so the
#     change measures as the engine's does), since the added detail costs
#     the encoder bits, for a fair peer as for the engine;
#     and lossless MKV output for information;
#  4. the engine's peak memory (with its ffmpeg helpers) for two lengths of
#     the clean clip (10 s and 60 s), against the peer's: it must not grow
#     with the length.
# Usage: bench/engine.sh [build-dir]   (default: build)
#        VIDEO_SECONDS=N sets the clips' length (default 10; 0 skips the video)
#        LONG_SECONDS=N sets the longer clean clip's (default 60; 0 skips it)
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

make_clip() {  # seconds, file[, picture filter]: 1080p at 30 frames a second, moving detail, music-like sound
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=s=1920x1080:r=30:d=$1${3:+,$3}" \
    -f lavfi -i "sine=f=220:d=$1" -f lavfi -i "anoisesrc=a=0.03:d=$1" \
    -filter_complex "[1][2]amix=inputs=2,aformat=channel_layouts=stereo[a]" -map 0:v -map "[a]" \
    -c:v libx264 -preset fast -crf 20 -pix_fmt yuv420p -c:a aac -b:a 192k "$2"
}

echo "== making the inputs"
# a photo-sized picture with detail everywhere, as a camera JPEG
ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=s=6000x4000,noise=alls=12:allf=u" -frames:v 1 -q:v 2 \
  "$work/photo.jpg"
long_seconds="${LONG_SECONDS:-60}"
if [ "$video_seconds" -gt 0 ]; then
  make_clip "$video_seconds" "$work/noisy.mp4" "noise=alls=4:allf=t+u"
  make_clip "$video_seconds" "$work/clean.mp4"
  if [ "$long_seconds" -gt 0 ]; then make_clip "$long_seconds" "$work/clean-long.mp4"
  else make_clip $((video_seconds * 2)) "$work/clean-long.mp4"; long_seconds=$((video_seconds * 2)); fi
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
engine_run=(env TMPDIR="$work/tmp" "$engine" --settings "$mp4")
# the engine's own encoder settings, sound at its 96 kb/s a channel; picture filters after the clip
peer() {  # clip [filter]: the command, into the array peer_cmd
  peer_cmd=(ffmpeg -nostdin -loglevel error -y -i "$1")
  [ -n "${2:-}" ] && peer_cmd+=(-vf "$2")
  peer_cmd+=(-c:v libx264 -preset medium -crf 18 -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart
             "$work/out/peer.mp4")
}
exact="flags=accurate_rnd+full_chroma_int+full_chroma_inp"
psnr_of() {  # source written: the mean PSNR over the frames, both read exactly as RGB (untagged HD: BT.709), frame by frame
  ffmpeg -nostdin -loglevel error -i "$1" -i "$2" -lavfi \
    "[0:v]setpts=N,scale=$exact:in_color_matrix=bt709,format=rgb24[a];[1:v]setpts=N,scale=$exact:in_color_matrix=bt709,format=rgb24[b];[a][b]psnr=stats_file=$work/psnr.txt" \
    -f null -
  awk '{for (i = 1; i <= NF; i++) if ($i ~ /^psnr_avg:/) { split($i, v, ":"); s += v[2]; n++ }} END{printf "%.2f", s / n}' "$work/psnr.txt"
}

# The noise of the texture's size: the engine's change to a second of the clean
# clip (written losslessly) against the noise filter's at a few strengths.
ffmpeg -nostdin -loglevel error -y -i "$work/clean.mp4" -frames:v 30 -an -c:v ffv1 "$work/second.mkv"
rm -rf "$work/out" && mkdir -p "$work/out"
"$engine" --settings "$mkv" --input "$work/second.mkv" --out "$work/out" >/dev/null
target="$(psnr_of "$work/second.mkv" "$work/out/protected.mkv")"
strength="" gap=""
for s in 2 3 4 5 6 8 10 12 14 16 20; do
  ffmpeg -nostdin -loglevel error -y -i "$work/second.mkv" -vf "noise=alls=$s:allf=t+u" -c:v ffv1 "$work/noised.mkv"
  p="$(psnr_of "$work/second.mkv" "$work/noised.mkv")"
  g="$(awk -v a="$p" -v b="$target" 'BEGIN{d = a - b; print (d < 0 ? -d : d)}')"
  if [ -z "$gap" ] || awk -v a="$g" -v b="$gap" 'BEGIN{exit !(a < b)}'; then gap="$g" strength="$s" matched="$p"; fi
done
echo "== the clean clip's peer: noise strength $strength (PSNR $matched dB against the texture's $target dB)"

# clip label peer-filter: the engine against its peer, in turns; the clip's lossless run for information
compare() {
  local clip="$1" label="$2" filter="$3" base="" eng=""
  peer "$clip" "$filter"
  echo "== 1080p video, $label, glaze + harmony (best of $rounds turns each)"
  for _ in $(seq "$rounds"); do
    base="$(best "$base" "$(measure "${peer_cmd[@]}")")"
    eng="$(best "$eng" "$(measure "${engine_run[@]}" --input "$clip" --out "$work/out")")"
  done
  awk -v b="$base" -v e="$eng" -v f="${filter:-none}" 'BEGIN{
    split(b, B, " "); split(e, E, " ")
    printf "ffmpeg decode + encode (same settings, filter %s): %6.2f s (%.0f s of processor time)\n", f, B[1], B[2]
    printf "engine, MP4 output, checked while encoding:   %6.2f s (%.0f s of processor time)\n", E[1], E[2]
    printf "video time ratio engine / peer: %.2fx (goal <= 1.3x); processor time ratio %.2fx\n", E[1] / B[1], E[2] / B[2]}'
}
compare "$work/noisy.mp4" "noisy, ${video_seconds} s" ""
compare "$work/clean.mp4" "clean, ${video_seconds} s" "noise=alls=$strength:allf=t+u"
if [ "${LONG_SECONDS:-60}" -gt 0 ]; then
  compare "$work/clean-long.mp4" "clean, ${long_seconds} s" "noise=alls=$strength:allf=t+u"
fi
lossless="$(measure env TMPDIR="$work/tmp" "$engine" --settings "$mkv" --input "$work/noisy.mp4" --out "$work/out")"
awk -v l="$lossless" -v d="$video_seconds" 'BEGIN{ split(l, L, " ")
  printf "engine, lossless MKV output, noisy clip: %.2f s (%.1f s of work per minute of video)\n", L[1], L[1] * 60 / d}'

short="$(peak_tree_rss "${engine_run[@]}" --input "$work/clean.mp4" --out "$work/out")"
long="$(peak_tree_rss "${engine_run[@]}" --input "$work/clean-long.mp4" --out "$work/out")"
peer "$work/clean.mp4" "noise=alls=$strength:allf=t+u"
peer_short="$(peak_tree_rss "${peer_cmd[@]}")"
peer "$work/clean-long.mp4" "noise=alls=$strength:allf=t+u"
peer_long="$(peak_tree_rss "${peer_cmd[@]}")"
awk -v s="$short" -v l="$long" -v p="$peer_short" -v q="$peer_long" -v d="$video_seconds" -v n="$long_seconds" 'BEGIN{
  printf "peak memory of the process tree, clean clip: engine %.0f MiB for %d s, %.0f MiB for %d s (ratio %.2f; flat is 1); the peer %.0f and %.0f MiB\n", s / 1024, d, l / 1024, n, l / s, p / 1024, q / 1024}'
