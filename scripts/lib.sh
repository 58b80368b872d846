# SPDX-License-Identifier: MIT
# Shared by scripts/run and scripts/test: installs what the build needs and
# builds the project. Source it; it defines functions only.

QUARVEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian packages, by what they are for.
# Building and running the programs (scripts/run).
QUARVEL_BUILD_PACKAGES=(
  cmake g++ ninja-build pkg-config
  zlib1g-dev libxml2-dev libzip-dev libdeflate-dev libssl-dev libpng-dev libjpeg-dev libgif-dev libcli11-dev
  nlohmann-json3-dev libsqlite3-dev
  qt6-base-dev fonts-dejavu-core
  libusb-1.0-0-dev
)
# The tests, the sanitizers, the fuzzers, the benchmarks, the formatting and
# the validators they run (pandoc remakes the writer's test EPUBs:
# tests/data/rbwriter/make; Chromium for the accessibility checker; calibre
# runs the calibre plugins: tests/calibre; the card's tests make a FAT16
# image with mkfs.vfat and mount it with fusefat, and mount a small tmpfs
# for a card that fills up).
QUARVEL_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev clang-format
  epubcheck default-jdk-headless xvfb xauth imagemagick xdotool chromium
  pandoc
  calibre
  dosfstools fusefat
)
# The installed tree and the Debian package: manual pages, icons, desktop
# files and their validators.
QUARVEL_PACKAGING_PACKAGES=(
  desktop-file-utils appstream shared-mime-info xdg-utils libglib2.0-bin
  scdoc librsvg2-bin dpkg-dev fakeroot lintian file
)

# The accessibility checker of the EPUBs, from npm (at this version), with
# Debian's Chromium instead of the browser it would download.
QUARVEL_ACE_PACKAGE=@daisy/ace-cli@1.4.6

# quarvel_install_deps [build] [test] [packaging]: installs the missing
# packages of the purposes named (all of them when none is); apt-get update
# runs at most once, and not at all when everything is there.
quarvel_install_deps() {
  local purposes=("$@") wanted=() missing=() p
  [ ${#purposes[@]} -eq 0 ] && purposes=(build test packaging)
  for p in "${purposes[@]}"; do
    case $p in
      build) wanted+=("${QUARVEL_BUILD_PACKAGES[@]}") ;;
      test) wanted+=("${QUARVEL_TEST_PACKAGES[@]}") ;;
      packaging) wanted+=("${QUARVEL_PACKAGING_PACKAGES[@]}") ;;
      *) echo "quarvel_install_deps: unknown purpose $p" >&2; return 1 ;;
    esac
  done
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "need root (or sudo) to install: ${missing[*]}" >&2; return 1; }
    sudo=sudo
  fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Installs the accessibility checker when it is missing: npm from Debian
# when there is none, then the checker.
quarvel_install_ace() {
  command -v ace-cli >/dev/null && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  if ! command -v npm >/dev/null; then
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends npm >/dev/null
  fi
  echo "Installing: $QUARVEL_ACE_PACKAGE"
  $sudo env PUPPETEER_SKIP_DOWNLOAD=1 npm install --global --no-audit --no-fund "$QUARVEL_ACE_PACKAGE" >/dev/null
}

# Configures $1 (default build/) with extra CMake arguments.
quarvel_configure() {
  local dir=${1:-build}
  shift || true
  local gen=()
  command -v ninja >/dev/null && gen=(-G Ninja)
  if [ ! -f "$QUARVEL_ROOT/$dir/CMakeCache.txt" ]; then
    cmake -S "$QUARVEL_ROOT" -B "$QUARVEL_ROOT/$dir" "${gen[@]}" "$@" >/dev/null
  else
    cmake "$QUARVEL_ROOT/$dir" "$@" >/dev/null
  fi
}

# Configures and builds into $1 (default build/) with extra CMake arguments.
quarvel_build() {
  local dir=${1:-build}
  shift || true
  quarvel_configure "$dir" "$@"
  cmake --build "$QUARVEL_ROOT/$dir" -j "$(nproc)"
}
