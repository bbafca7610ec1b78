#!/usr/bin/env bash
# Installs the Debian 12 packages Quitarel needs to build and test, only
# those that are missing, and any packages named as arguments (the benchmark's
# own). Safe to run again.
set -euo pipefail

packages=(
    g++ cmake make pkg-config
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libsqlite3-dev qt6-translations-l10n
    libgl-dev fonts-dejavu-core fonts-liberation2 fonts-paratype
    mdbtools-dev libglib2.0-dev
    clang libclang-rt-14-dev
    dpkg-dev file desktop-file-utils appstream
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
