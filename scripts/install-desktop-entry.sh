#!/usr/bin/env bash
# Registers OreloManager for the current user as the handler of orelo-manager:// addresses, so
# the browser's return from the sign-in page reaches the application:
#   ~/.local/share/applications/orelo-manager.desktop (Exec=<command> %u), made the default
#   for x-scheme-handler/orelo-manager with xdg-mime.
# Given the service too, the entry starts the program as run-app.sh does, against the same local
# service (scripts/launch-app.sh, through ~/.local/share/OreloManager/launcher/orelo-manager);
# without it, the program alone. An executable whose path needs quoting is started through a
# link, ~/.local/share/OreloManager/launcher/OreloManager.
# Usage: scripts/install-desktop-entry.sh /absolute/path/to/OreloManager [/absolute/path/to/orelo-service]
set -euo pipefail

exe="${1:?usage: $0 /absolute/path/to/OreloManager [/absolute/path/to/orelo-service]}"
service="${2:-}"
for path in "$exe" ${service:+"$service"}; do
  case "$path" in
    /*) ;;
    *) echo "install-desktop-entry: the executable path must be absolute" >&2; exit 1 ;;
  esac
  if [[ "$path" == *$'\n'* || "$path" == *$'\r'* ]]; then
    echo "install-desktop-entry: the executable path holds a line break" >&2
    exit 1
  fi
done

data="${XDG_DATA_HOME:-$HOME/.local/share}"

# A path made only of these characters is written bare, and every opener reads it: the Desktop
# Entry rules need quotes only around reserved characters (and %% for %), but xdg-open without a
# desktop environment reads no quotes at all: it takes the Exec value up to the first blank as the
# program and hands it to `which` unquoted.
plain='^[A-Za-z0-9/._+,:@=-]+$'

# Any other path is reached through a link whose own path is plain; the program still finds its
# files, since it looks beside its real location.
link="$data/OreloManager/launcher/OreloManager"
launcher="$data/OreloManager/launcher/orelo-manager"
program="$exe"
if [ -n "$service" ]; then
  # A small script that starts the program through launch-app.sh; the paths go in as quoted
  # words, whatever they hold.
  quote() { printf "'%s'" "${1//\'/\'\\\'\'}"; }
  scripts="$(cd "$(dirname "$0")" && pwd)"
  mkdir -p "$(dirname "$launcher")"
  launcher_tmp="$(mktemp "$(dirname "$launcher")/.orelo-manager.XXXXXX")"
  {
    echo '#!/bin/sh'
    echo "exec $(quote "$scripts/launch-app.sh") $(quote "$service") $(quote "$exe") \"\$@\""
  } > "$launcher_tmp"
  chmod 755 "$launcher_tmp"
  mv -f "$launcher_tmp" "$launcher"
  [ -L "$link" ] && rm -f "$link"
  program="$launcher"
elif [[ "$exe" =~ $plain ]]; then
  [ -L "$link" ] && rm -f "$link"
  rm -f "$launcher"
elif [[ "$link" =~ $plain ]]; then
  mkdir -p "$(dirname "$link")"
  ln -sfn "$exe" "$link"
  rm -f "$launcher"
  program="$link"
fi

if [[ "$program" =~ $plain ]]; then
  command="$program"
else
  # Even the link's path needs quotes (the data folder holds such characters): quote it as the
  # rules say, which every opener but generic xdg-open reads. Inside double quotes ", `, $ and \
  # take a backslash; the value is then a string, whose own escaping doubles every backslash; a
  # literal % is written %%.
  echo "install-desktop-entry: $program needs quoting; xdg-open without a desktop environment cannot start it" >&2
  quoted="$program"
  quoted="${quoted//\\/\\\\}"
  quoted="${quoted//\"/\\\"}"
  quoted="${quoted//\`/\\\`}"
  quoted="${quoted//\$/\\\$}"
  quoted="${quoted//\\/\\\\}"
  quoted="${quoted//%/%%}"
  command="\"$quoted\""
fi

# The icon travels in the checkout beside this script.
icon_source="$(dirname "$0")/../OreloManager/resources/icons/orelo-manager.svg"
if [ -f "$icon_source" ]; then
  icons="$data/icons/hicolor/scalable/apps"
  mkdir -p "$icons"
  cmp -s "$icon_source" "$icons/orelo-manager.svg" || cp -f "$icon_source" "$icons/orelo-manager.svg"
fi

apps="$data/applications"
mkdir -p "$apps"
entry="$apps/orelo-manager.desktop"
mimeapps="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
tmp="$(mktemp "$apps/.orelo-manager.desktop.XXXXXX")"
cat > "$tmp" <<DESKTOP
[Desktop Entry]
Type=Application
Name=OreloManager
Comment=Mine interview footage for a story in DaVinci Resolve
Exec=$command %u
Icon=orelo-manager
Terminal=false
Categories=AudioVideo;Video;
MimeType=x-scheme-handler/orelo-manager;
NoDisplay=false
DESKTOP
chmod 644 "$tmp"
# Already registered as it would be now (every start of run-app.sh comes here): nothing to do.
if cmp -s "$tmp" "$entry" && grep -qx 'x-scheme-handler/orelo-manager=orelo-manager.desktop' "$mimeapps" 2>/dev/null; then
  rm -f "$tmp"
  exit 0
fi
mv -f "$tmp" "$entry"

if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default orelo-manager.desktop x-scheme-handler/orelo-manager
else
  echo "install-desktop-entry: xdg-mime not found; $entry written but not made the default handler" >&2
fi
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$apps" || true
fi
