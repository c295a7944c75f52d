#!/usr/bin/env bash
# Registers OreloManager for the current user as the handler of orelo-manager:// addresses, so
# the browser's return from the sign-in page reaches the application:
#   ~/.local/share/applications/orelo-manager.desktop (Exec=<executable> %u), made the default
#   for x-scheme-handler/orelo-manager with xdg-mime.
# Usage: scripts/install-desktop-entry.sh /absolute/path/to/OreloManager
set -euo pipefail

exe="${1:?usage: $0 /absolute/path/to/OreloManager}"
case "$exe" in
  /*) ;;
  *) echo "install-desktop-entry: the executable path must be absolute" >&2; exit 1 ;;
esac
if [[ "$exe" == *$'\n'* || "$exe" == *$'\r'* ]]; then
  echo "install-desktop-entry: the executable path holds a line break" >&2
  exit 1
fi

# Exec quoting (Desktop Entry Specification): inside double quotes ", `, $ and \ take a
# backslash; the value is then a string, whose own escaping doubles every backslash; a literal
# % is written %%.
quoted="$exe"
quoted="${quoted//\\/\\\\}"
quoted="${quoted//\"/\\\"}"
quoted="${quoted//\`/\\\`}"
quoted="${quoted//\$/\\\$}"
quoted="${quoted//\\/\\\\}"
quoted="${quoted//%/%%}"

apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
entry="$apps/orelo-manager.desktop"
tmp="$(mktemp "$apps/.orelo-manager.desktop.XXXXXX")"
cat > "$tmp" <<DESKTOP
[Desktop Entry]
Type=Application
Name=OreloManager
Comment=Mine interview footage for a story in DaVinci Resolve
Exec="$quoted" %u
Terminal=false
Categories=AudioVideo;Video;
MimeType=x-scheme-handler/orelo-manager;
NoDisplay=false
DESKTOP
chmod 644 "$tmp"
mv -f "$tmp" "$entry"

if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default orelo-manager.desktop x-scheme-handler/orelo-manager
else
  echo "install-desktop-entry: xdg-mime not found; $entry written but not made the default handler" >&2
fi
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$apps" || true
fi
