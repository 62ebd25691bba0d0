#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Morvane needs.
# Idempotent: packages already present are not fetched again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libbrotli-dev libsodium-dev libcurl4-openssl-dev libarchive-dev libicu-dev libpcre2-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool wmctrl openbox dbus dbus-user-session x11-utils e2fsprogs
  minisign python3 ca-certificates openssl
  python3-gi  # the end-to-end tests' stand-in session and login managers
  # the install's refresh of the desktop's caches, and GIO's view of the installed entry
  desktop-file-utils gtk-update-icon-cache libglib2.0-bin
)
# The page tests need Node.js 18 or later; keep an existing installation.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
# clang is only needed for the fuzz targets; install it when asked.
[[ "${MORVANE_WITH_FUZZ:-0}" == 1 ]] && packages+=(clang libclang-rt-14-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
