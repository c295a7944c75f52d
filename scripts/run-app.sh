#!/usr/bin/env bash
# Installs what is missing, builds OreloManager and starts it (under Xvfb when there is no display).
#
# Without ORELO_SERVICE_URL the application talks to a service of its own: orelo-service on a
# loopback port that stays the same from start to start, with its data under the user's data
# folder, stopped when the last window that uses it closes (scripts/launch-app.sh). Set ORELO_SERVICE_URL
# (scheme, host and port) to use another service.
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
# program, which passes it on to the running one: register the program for that address, started
# the way this script starts it (against the same local service).
if [ "$(uname)" = Linux ] &&
   ! scripts/install-desktop-entry.sh "$(pwd)/build/app/OreloManager/app/OreloManager" "$(pwd)/build/app/server/orelo-service"; then
  echo "run-app.sh: the desktop entry could not be installed; the browser sign-in cannot return to the program" >&2
fi

# The service (started unless ORELO_SERVICE_URL names one), the program, and the service stopped
# when the program ends; a second start while the window is open brings that window forward.
exec "$BASH" scripts/launch-app.sh build/app/server/orelo-service build/app/OreloManager/app/OreloManager "$@"
