#!/usr/bin/env bash
# Cross-builds the operating-system library alone and its tests for 64-bit Windows with MinGW-w64 and
# runs them under Wine, in a Wine prefix made fresh for each run inside the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --windows

BUILD=build/windows-fs
cmake -S tests/windows -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}"

export WINEPREFIX="$PWD/$BUILD/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is made: the tests need neither.
export WINEDLLOVERRIDES="mscoree=;mshtml="
rm -rf "$WINEPREFIX"
# A folder loop through a Unix symbolic link, which Windows programs under Wine see as a
# plain folder (Wine 8 makes neither Windows symbolic links nor junctions).
LOOP="$PWD/$BUILD/unix-loop"
rm -rf "$LOOP"
mkdir -p "$LOOP/a"
touch "$LOOP/g.pdf" "$LOOP/a/f.pdf"
ln -s .. "$LOOP/a/up"
export INVOICE_FS_UNIX_LOOP="Z:${LOOP//\//\\}"
ctest --test-dir "$BUILD" --output-on-failure
