#!/usr/bin/env bash
# Installs what building, running and testing Larkspire needs on Debian 12:
# Debian packages (only the missing ones) and the page's npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain
  build-essential cmake pkg-config git ca-certificates
  # backend: window, web view, asset server, JSON, compressed page files
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev nlohmann-json3-dev libbrotli-dev
  # C++ tests (and readers of their own, to check the metadata the engine writes:
  # libexif, libxml2 and exiftool)
  googletest libgtest-dev libgmock-dev libexif-dev libxml2-dev libimage-exiftool-perl
  # sound and video in the web view
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # real-window tests: the program under WebKitWebDriver, a window manager,
  # keystrokes for the real file dialog and a real file drag from another program
  webkit2gtk-driver xvfb xauth dbus dbus-x11 fonts-dejavu-core openbox xdotool python3-gi gir1.2-gtk-3.0
  # page tests of pointer input that WebKitWebDriver cannot synthesise
  chromium
  # node for the page build
  nodejs npm
  # the protection engine's media libraries and programs
  ffmpeg libpng-dev libjpeg-dev libwebp-dev libsndfile1-dev zlib1g-dev liblcms2-dev libexiv2-dev
  # the GPU add-on installer (and its tests, which serve bundles over https)
  python3 python3-venv openssl
  # benchmarks
  time
  # the fuzzers (libFuzzer comes with clang's runtime libraries)
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# node may come from elsewhere than Debian (a newer one is fine)
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# the page's packages, exactly as locked, and the page linter's, which keeps its
# own TypeScript (web/lint/eslint.config.js says why)
for dir in web web/lint; do
  stamp=$dir/node_modules/.package-lock.json
  if [ ! -f "$stamp" ] || [ $dir/package-lock.json -nt "$stamp" ]; then
    (cd $dir && npm ci --no-audit --no-fund)
  fi
done
