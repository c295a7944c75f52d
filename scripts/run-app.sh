#!/usr/bin/env bash
# Installs what is missing, builds OreloManager and starts it (under Xvfb when there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORELO_BUILD_TESTS=OFF -DORELO_BUILD_BENCH=OFF
cmake --build build/app --target OreloManager
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "$(uname)" = Linux ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" build/app/OreloManager/app/OreloManager "$@"
fi
exec build/app/OreloManager/app/OreloManager "$@"
