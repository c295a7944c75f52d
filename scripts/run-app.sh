#!/usr/bin/env bash
# Installs what is missing, builds OreloManager and starts it (under Xvfb when there is no display).
#
# Without ORELO_SERVICE_URL the application talks to a service of its own: orelo-service is
# started on a free loopback port with its data under the user's data folder, and stopped when
# the application ends. Set ORELO_SERVICE_URL (scheme, host and port) to use another service.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then
  echo "run-app.sh: running as root; a browser started for the sign-in refuses to run as root." >&2
  echo "  Run this script as a normal user (it asks sudo only to install packages)." >&2
fi
scripts/install-deps.sh
# The compiler cache test.sh uses, with paths taken relative to the checkout, so a new clone of a
# user who has built the program before compiles less (the code generated from QML and resources
# names absolute paths, and is compiled again).
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
# Configured once (again only for a build folder configured without the cache there is now);
# after that ninja itself runs CMake again when a CMakeLists.txt or a globbed folder changes, and
# finds quickly that nothing needs building.
if [ ! -f build/app/build.ninja ] || [ ! -f build/app/CMakeCache.txt ] ||
   { [ ${#launcher[@]} -gt 0 ] && ! grep -q '^CMAKE_CXX_COMPILER_LAUNCHER:[A-Z]*=.*ccache' build/app/CMakeCache.txt; }; then
  cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORELO_BUILD_TESTS=OFF -DORELO_BUILD_BENCH=OFF \
    "${launcher[@]}"
fi
cmake --build build/app --target OreloManager orelo-service

# The browser hands the sign-in callback (orelo-manager://callback?token=…) to a new start of the
# program, which passes it on to the running one: register the program for that address. It runs
# beside the service's start below; the program starts once both are done.
entry_pid=""
if [ "$(uname)" = Linux ]; then
  scripts/install-desktop-entry.sh "$(pwd)/build/app/OreloManager/app/OreloManager" &
  entry_pid=$!
fi

service_pid=""
stop_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
}

if [ -z "${ORELO_SERVICE_URL:-}" ]; then
  data="${XDG_DATA_HOME:-$HOME/.local/share}/OreloManager/service"
  mkdir -p "$data"
  chmod 700 "$data"
  port_file="$(mktemp)"
  rm -f "$port_file"
  build/app/server/orelo-service --listen 127.0.0.1:0 --data-dir "$data" --port-file "$port_file" &
  service_pid=$!
  trap stop_service EXIT
  for _ in $(seq 1 600); do
    [ -s "$port_file" ] && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
      echo "orelo-service did not start" >&2
      exit 1
    fi
    sleep 0.05
  done
  if [ ! -s "$port_file" ]; then
    echo "orelo-service did not report its port" >&2
    exit 1
  fi
  export ORELO_SERVICE_URL="http://127.0.0.1:$(cat "$port_file")"
  rm -f "$port_file"
fi

if [ -n "$entry_pid" ] && ! wait "$entry_pid"; then
  echo "run-app.sh: the desktop entry could not be installed; the browser sign-in cannot return to the program" >&2
fi

status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "$(uname)" = Linux ]; then
  xvfb-run -a -s "-screen 0 1600x1000x24" build/app/OreloManager/app/OreloManager "$@" || status=$?
else
  build/app/OreloManager/app/OreloManager "$@" || status=$?
fi
exit "$status"
