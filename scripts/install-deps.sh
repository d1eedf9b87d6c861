#!/usr/bin/env bash
# Installs the Debian packages the player, its tools and its tests need, only those
# missing. Works as root or through sudo.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config make python3
  # tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # the peer interpreter the expression benchmarks compare with (benchmarks only)
  liblua5.4-dev
  # window, input, sound device
  libsdl2-dev
  # sound: Ogg Vorbis (libvorbisfile; libvorbisenc makes the tests' and the demo's Ogg
  # files), the resampler (libswresample of FFmpeg), FLAC for CD-audio tracks copied from
  # discs (libFLAC; its encoder makes the tests' FLAC files)
  libvorbis-dev libogg-dev libswresample-dev libavutil-dev libflac-dev
  # MIDI music: the built-in General MIDI synthesiser and its soundfont
  libfluidsynth-dev timgm6mb-soundfont
  # movies and Windows Media sound: demuxing, decoding and picture conversion (FFmpeg; its
  # encoders also make the tests' and the demo's movies)
  libavformat-dev libavcodec-dev libswscale-dev
  # pictures and compression
  zlib1g-dev libpng-dev libjpeg62-turbo-dev
  # text: the font service and the faces that stand for the ones titles name
  libfreetype-dev libfontconfig-dev fonts-ipafont-gothic fonts-ipafont-mincho
  # the desktop portal (file choosers, wallpaper) over D-Bus; the bus daemon runs the
  # tests' own portal
  libdbus-1-dev dbus-daemon
  # the HTTP client of the request object (the OpenSSL flavour, for https); OpenSSL
  # itself for the tests' https server and its certificate
  libcurl4-openssl-dev libssl-dev
  # self-voicing: Open JTalk and its dictionary (used when a voice for it is installed),
  # espeak-ng, and MeCab with its dictionary for the kana readings of kanji
  open-jtalk open-jtalk-mecab-naist-jdic espeak-ng mecab mecab-ipadic-utf8
  # the peer of the drawing-surface benchmarks
  libpixman-1-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then SUDO="sudo"; else
    echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
