#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Without the npm registry everything else still builds and runs; the browser test fails and says
# why (install-browser-test-deps.sh leaves npm's answer beside the modules).
if ! scripts/install-browser-test-deps.sh build/test/node; then
    echo "test.sh: the browser test's npm package could not be installed; the other tests run, browser_signin fails" >&2
fi
jobs=$(nproc)
launcher=()
# A compiler cache, where one is installed, makes a rebuild in a fresh clone quicker. Paths are
# taken relative to the checkout, so the user's clones share the user's cache (except the code
# generated from QML and resources, which names absolute paths).
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORELO_SANITIZE=ON "${launcher[@]}"
cmake --build build/test -j "$jobs"
# Leak detection stays off for the whole suite until every test program runs leak-clean with it
# on. Still reported: tst_widgets_opengl (on an X display with Mesa) leaves two 56-byte blocks,
# reachable only from libdbus's session-bus buffer (suppressed in tests/lsan.supp), allocated by a
# library unloaded before exit, so no frame names them. To check a program:
#   ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=<checkout>/tests/lsan.supp ctest -R name
# adding fast_unwind_on_malloc=0:malloc_context_size=8 to ASAN_OPTIONS for a view test (Qt Quick's
# own texture leaks, suppressed by frames up to eight deep that the fast walk cannot reach through
# Qt, built without frame pointers; the short walk costs far less than the whole one), or
# fast_unwind_on_malloc=0 where another suppressed leak sits under Qt or FFmpeg.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build/test
ctest --output-on-failure -j "$jobs" --timeout 600
