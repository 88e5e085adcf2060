#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the plain build, then the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the thread tests under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

JOBS=$(nproc)

echo "=== format ==="
scripts/check-format.sh
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for preset in dev asan; do
    echo "=== $preset ==="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$JOBS"
    ctest --preset "$preset" -j "$JOBS"
done

# The fuzz targets, with clang, only so that they keep compiling (scripts/fuzz.sh runs them).
echo "=== fuzz targets ==="
JOBS=$JOBS scripts/fuzz.sh --build

# Only the tests that exercise worker threads are worth the cost of a thread-sanitized build.
if [ -f tests/tsan_tests.txt ]; then
    echo "=== tsan ==="
    cmake --preset tsan >/dev/null
    mapfile -t targets < <(grep -v '^#' tests/tsan_tests.txt)
    cmake --build --preset tsan -j "$JOBS" --target "${targets[@]}"
    ctest --preset tsan -j "$JOBS" -L "^($(IFS='|'; echo "${targets[*]}"))\$" --no-tests=error
fi

# Both programs and the suites cross-built for Windows and run under Wine (the Windows libraries
# are built first when this machine has none yet), then the installer and the portable .zip
# proven there.
echo "=== windows ==="
scripts/test-windows.sh
echo "=== windows package ==="
scripts/check-windows-package.sh

# The Debian package: built, linted, installed with apt, started, removed.
echo "=== package ==="
scripts/check-package.sh
