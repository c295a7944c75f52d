#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the application and the tests need.
# Idempotent: does nothing when everything is already there.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ ccache pkg-config libfontconfig-dev libxcb1-dev
  qt6-base-dev qt6-declarative-dev qt6-declarative-dev-tools qt6-multimedia-dev
  qt6-httpserver-dev qt6-svg-dev qcoro-qt6-dev libboost-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-dialogs qml6-module-qtquick-templates
  qml6-module-qtquick-shapes qml6-module-qtqml-workerscript qml6-module-qt5compat-graphicaleffects
  qml6-module-qtmultimedia libqt6multimedia6 qml6-module-qttest qml6-module-qtqml-models
  qml6-module-qtqml qml6-module-qt-labs-folderlistmodel
  fonts-material-design-icons-iconfont fonts-inter fonts-jetbrains-mono fonts-quicksand fonts-noto-color-emoji
  fonts-dejavu-core fonts-dejavu-extra
  ffmpeg espeak-ng libxml2-utils python3 python3-srt python3-pysrt xvfb xauth zip unzip locales xdg-utils
  libarchive-dev libarchive13
  libqt6sql6-sqlite libsqlite3-dev libqt6sql6-psql libpq-dev postgresql nginx-light chromium nodejs
  pulseaudio
  pkexec
)

# One query for all of them: a package dpkg has never heard of is simply not listed.
declare -A installed=()
while read -r state name; do
  [ "$state" = ii ] && installed["$name"]=1
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi

# npm comes with some builds of nodejs; Debian's own nodejs needs the separate package.
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y npm
fi
