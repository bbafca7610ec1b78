#!/usr/bin/env bash
# Installs the Debian 12 packages Quitarel needs to build, test and package
# it, only those that are missing, and any packages named as arguments (the
# benchmark's own). Safe to run again.
set -euo pipefail

packages=(
    g++ cmake make pkg-config
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libsqlite3-dev qt6-translations-l10n
    libgl-dev fonts-dejavu-core fonts-liberation2 fonts-paratype
    mdbtools-dev libglib2.0-dev
    clang libclang-rt-14-dev
    scdoc man-db
    build-essential dpkg-dev debhelper lintian devscripts file desktop-file-utils appstream
    postgresql libpq-dev openssl iproute2 nftables
    # The session manager's connection; a real X display and session
    # manager (xsm, which needs iceauth) for the logout tests, and the tools
    # they click and look with.
    libice-dev xvfb x11-session-utils x11-xserver-utils x11-utils xdotool
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
