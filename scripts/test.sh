#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test:
# unit, page and end-to-end tests, the unit tests of a Release build of the
# stage flavour, then the unit tests under AddressSanitizer + UBSan and the
# leave guard's stress test under ThreadSanitizer.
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

# One more configuration covers two things at the cost of one unit-test build:
# Release (what a packager builds) compiles with warnings as errors, and the
# stage flavour, which differs only by its identifier's ".stage" suffix,
# passes the unit tests of its origins and link scheme.
cmake -S . -B "$build-release-stage" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_WERROR=ON \
  -DMORVANE_IDENTIFIER=com.morvane.morvane.stage -DMORVANE_E2E=OFF -DMORVANE_BENCH=OFF >/dev/null
cmake --build "$build-release-stage" -j "$jobs" --target morvane_unit_tests
ctest --test-dir "$build-release-stage" --output-on-failure -j "$jobs" -L unit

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
