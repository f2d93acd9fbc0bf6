#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the build and the tests need (only what is
# missing), then configures and builds into the folder given as $1.
# Extra CMake arguments may follow.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$root/build}
shift || true

packages=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
          libjpeg62-turbo-dev libx11-dev libxfixes-dev xvfb xauth xdotool fonts-dejavu-core
          desktop-file-utils appstream dpkg-dev weston xwayland qt6-wayland binutils
          python3-fusepy libfuse2 fuse3 qt6-gtk-platformtheme qt6-xdgdesktopportal-platformtheme
          lintian man-db groff-base gzip git libxxhash-dev libseccomp-dev gdb dbus-daemon
          at-spi2-core python3-dbus)
missing=()
for p in "${packages[@]}"; do
    # Debian 13 gave some libraries a t64 suffix (libfuse2t64); apt installs
    # that package for the old name.
    { dpkg-query -W -f='${Status}\n' "$p" "${p}t64" 2>/dev/null || true; } | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
