#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test:
# unit, page and end-to-end tests, the unit tests of a Release build, then the
# unit tests under AddressSanitizer + UBSan and the leave guard's stress test
# under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
build=${MORVANE_BUILD_DIR:-build}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" -L 'unit|page'
# The end-to-end tests each start the real program under Xvfb: run them one at a time.
ctest --test-dir "$build" --output-on-failure -L e2e

# The Release configuration (what a packager builds) compiles with warnings as
# errors and passes the unit tests; only their target is built.
cmake -S . -B "$build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_WERROR=ON \
  -DMORVANE_E2E=OFF -DMORVANE_BENCH=OFF >/dev/null
cmake --build "$build-release" -j "$jobs" --target morvane_unit_tests
ctest --test-dir "$build-release" --output-on-failure -j "$jobs" -L unit

# Sanitizer builds compile only what they check.
cmake -S . -B "$build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVANE_SANITIZE=ON -DMORVANE_WERROR=ON \
  -DMORVANE_E2E=OFF -DMORVANE_BENCH=OFF >/dev/null
cmake --build "$build-asan" -j "$jobs" --target morvane_unit_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$build-asan" --output-on-failure -j "$jobs" -L unit

cmake -S . -B "$build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVANE_TSAN=ON -DMORVANE_WERROR=ON \
  -DMORVANE_E2E=OFF -DMORVANE_BENCH=OFF >/dev/null
cmake --build "$build-tsan" -j "$jobs" --target morvane_tsan_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$build-tsan" --output-on-failure -L tsan
