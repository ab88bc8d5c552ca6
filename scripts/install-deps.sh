#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Quorvid needs.
# Packages already present are skipped, so a second run only checks.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # GUI
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # the font configuration the start-up loads beside the application object
  libfontconfig-dev
  # media graph
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-alsa gstreamer1.0-libav gstreamer1.0-x
  gstreamer1.0-gl
  # codecs and AVI
  libavcodec-dev libavformat-dev libswscale-dev libavutil-dev ffmpeg
  # sound
  libasound2-dev libasound2-plugins alsa-utils
  # X11
  libx11-dev libxext-dev libxfixes-dev libxtst-dev x11-utils xvfb xauth xdg-user-dirs
  # a compositing manager, for the tests of windows with per-pixel alpha
  xcompmgr
  # pictures, compression, network, DV transport
  libjpeg62-turbo-dev zlib1g-dev libcurl4-openssl-dev libavc1394-dev libraw1394-dev
  libyuv-dev
  # test servers and readers
  python3 python3-aiosmtpd python3-pyftpdlib unrtf mpv
  # TLS for the test servers (pyftpdlib needs python3-openssl and depends on
  # neither), openssl for the certificates the tests make, and curl
  python3-openssl openssl curl
  # the General MIDI sound font fluiddec plays alarm sounds in MIDI with
  timgm6mb-soundfont
  # tests, benchmarks and the format check
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang-format fonts-dejavu-core
  # the motion detector's benchmark peer
  libopencv-core-dev libopencv-imgproc-dev
  # fuzz targets: clang with its libFuzzer and sanitizer runtimes
  clang libclang-rt-14-dev
  # the clang-tidy check of the lines a change touches (scripts/tidy.py)
  clang-tidy
  # the file browser's clipboard test reads the copied files from another client
  xclip
  # a window manager for the X tests of moving and snapping windows, and the
  # tool that presses keys and clicks in them as a user would
  openbox xdotool
  # scripts/stress-test.sh keeps every core busy while the suite runs
  stress-ng
  # at run time: the desktop's opener for help, files, folders and links
  # (xdg-open), and the sound mixer the volume button starts
  xdg-utils pavucontrol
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
