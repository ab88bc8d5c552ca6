#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Quorvid needs.
# Packages already present are skipped, so a second run only checks.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # GUI
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # media graph
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-alsa gstreamer1.0-libav
  # codecs and AVI
  libavcodec-dev libavformat-dev libswscale-dev libavutil-dev ffmpeg
  # sound
  libasound2-dev libasound2-plugins alsa-utils
  # X11
  libx11-dev libxext-dev libxfixes-dev libxtst-dev x11-utils xvfb xauth xdg-user-dirs
  # pictures, compression, network, DV transport
  libjpeg62-turbo-dev zlib1g-dev libcurl4-openssl-dev libavc1394-dev
  libyuv-dev
  # test servers and readers
  python3 python3-aiosmtpd python3-pyftpdlib unrtf
  # tests, benchmarks and the format check
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang-format fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
