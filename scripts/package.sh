#!/usr/bin/env bash
# Builds the Debian package (a release build of the window and the command line, packed by
# CPack from the same CMake files) and prints its path as the last line.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --package >&2

# ZAZIROV_PACKAGE_BUILD names a release build tree made already (the test command's, whose
# programs are compiled alike; its tests and benchmarks install nothing), instead of a new one.
BUILD=${ZAZIROV_PACKAGE_BUILD:-build/package}
if [ -z "${ZAZIROV_PACKAGE_BUILD:-}" ]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DINVOICE_BUILD_TESTS=OFF -DINVOICE_BUILD_BENCH=OFF >&2
elif ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$BUILD/CMakeCache.txt"; then
    echo "package: $BUILD is not a release build tree" >&2
    exit 1
fi
cmake --build "$BUILD" -j "$(nproc)" >&2
rm -f "$BUILD"/zazirov_*.deb
(cd "$BUILD" && cpack -G DEB) >&2
ls "$PWD/$BUILD"/zazirov_*.deb
