#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test SFTP Prellix.
# Only missing packages are installed, so a second run returns in seconds.
# Never add dbus-x11 or dunst: they auto-start daemons that outlive the tests.
set -euo pipefail

BUILD_PACKAGES=(
  g++ cmake pkg-config make
  libgtkmm-3.0-dev libgtk-3-dev libglib2.0-dev libgdk-pixbuf-2.0-dev
  libssh-dev libsecret-1-dev libarchive-dev nlohmann-json3-dev
  libevince-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  libgtksourceview-4-dev
  libgtest-dev libgmock-dev
)
RUNTIME_PACKAGES=(
  zip unzip gstreamer1.0-gtk3 gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  adwaita-icon-theme fonts-noto-color-emoji
)
TEST_PACKAGES=(
  openssh-server openssh-client gstreamer1.0-tools xvfb xauth dbus gnome-keyring libglib2.0-bin
  at-spi2-core libatk-adaptor python3-pyatspi python3-gi gir1.2-atspi-2.0 gir1.2-gtk-3.0 gir1.2-gdkpixbuf-2.0 xdotool x11-utils procps
  desktop-file-utils appstream
  # A PAM stack with a one-time code for the two-round sign-in tests.
  libpam-google-authenticator oathtool
  # An SFTP server that is not OpenSSH (tests/support/asyncssh_server.py).
  python3-asyncssh
  # ProFTPD with mod_sftp: a server that is not OpenSSH, with its own channel
  # and connection limits (the package's own service is disabled below).
  proftpd-core proftpd-mod-crypto
)
# Only for the benchmarks: bench/distance_compare.py (peers measured side by side) and the servers that are
# not OpenSSH in bench/transfer_compare.py; no test needs them.
BENCH_OPTIONAL_PACKAGES=(
  rclone lftp
  dropbear-bin proftpd-core proftpd-mod-crypto
)

# Only for the fuzzers of fuzz/ (clang with libFuzzer); the test command runs
# them briefly where they are installed.
FUZZ_OPTIONAL_PACKAGES=(
  clang libclang-rt-dev
)

want=("${BUILD_PACKAGES[@]}" "${RUNTIME_PACKAGES[@]}")
for option in "$@"; do
  case "$option" in
    --with-tests) want+=("${TEST_PACKAGES[@]}") ;;
    --with-bench) want+=("${BENCH_OPTIONAL_PACKAGES[@]}") ;;
    --with-fuzz) want+=("${FUZZ_OPTIONAL_PACKAGES[@]}") ;;
  esac
done

missing=()
for pkg in "${want[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The tests start ProFTPD themselves; the package's own FTP service, started
# on install where services start, must not stay on the machine's port 21.
if [[ " ${missing[*]} " == *" proftpd-core "* ]] && command -v systemctl >/dev/null; then
  $SUDO systemctl disable --now proftpd >/dev/null 2>&1 || true
fi
