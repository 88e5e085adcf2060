#!/usr/bin/env bash
# Builds the Debian package (a release build of the window and the command line, packed by
# CPack from the same CMake files) and prints its path as the last line.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --package >&2

BUILD=build/package
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DINVOICE_BUILD_TESTS=OFF -DINVOICE_BUILD_BENCH=OFF >&2
cmake --build "$BUILD" -j "$(nproc)" >&2
rm -f "$BUILD"/zazirov_*.deb
(cd "$BUILD" && cpack -G DEB) >&2
ls "$PWD/$BUILD"/zazirov_*.deb
