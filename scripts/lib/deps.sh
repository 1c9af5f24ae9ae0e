# Installs the Debian packages that are missing, and says what it does.
# Usage: install_packages PACKAGE...

install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "==> All ${#@} packages needed are installed."
    return 0
  fi
  local sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "==> Installing ${#missing[@]} missing Debian packages: ${missing[*]}"
  $sudo apt-get update -qq
  # Another install on the machine holds the lock for a while: wait for it.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -o DPkg::Lock::Timeout=300 -y -qq --no-install-recommends "${missing[@]}"
}

# To build and run the program.
QUOBREL_RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libfluidsynth-dev libpulse-dev libasound2-dev libdbus-1-dev fluid-soundfont-gm libgif-dev zlib1g-dev
  libicu-dev
  abcmidi console-setup-linux
  libsndfile1-dev
)

# To run every test and benchmark as well.
QUOBREL_TEST_PACKAGES=(
  "${QUOBREL_RUN_PACKAGES[@]}"
  googletest libgtest-dev
  xvfb xauth x11-utils xdotool imagemagick libx11-dev
  pulseaudio pulseaudio-utils sox fluidsynth
  clang libclang-rt-14-dev
  desktop-file-utils appstream
  at-spi2-core python3-pyatspi dbus-daemon
  orca speech-dispatcher speech-dispatcher-espeak-ng espeak-ng
  weston qt6-wayland
)

# To run the benchmarks (bench/run.sh) as well: the players and the second
# sound server it measures against, and a load generator.
QUOBREL_BENCH_PACKAGES=(
  "${QUOBREL_TEST_PACKAGES[@]}"
  timidity pipewire pipewire-pulse wireplumber libasound2-plugins stress-ng libxtst-dev
)

# To build the Debian package (scripts/package.sh) and test it.
QUOBREL_PACKAGE_PACKAGES=(
  dpkg-dev debhelper fakeroot lintian appstream git xz-utils autopkgtest
)
