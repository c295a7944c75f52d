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
# Leaks are checked in every program; what leaks outside the project is suppressed in
# tests/lsan.supp, each line with its reason. Entries whose suppressed leaks sit under Qt Quick walk
# their stacks deeper (tests/CMakeLists.txt); tst_widgets_opengl and the seeded random roads are
# not checked (the reasons are beside them in tests/app/ and tests/road/CMakeLists.txt).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build/test
ctest --output-on-failure -j "$jobs" --timeout 600
