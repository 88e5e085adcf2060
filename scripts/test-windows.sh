#!/usr/bin/env bash
# Cross-builds both programs and the test suites for 64-bit Windows with MinGW-w64 against the
# libraries of scripts/windows-deps.sh (built first when missing), runs the suites under Wine in a
# Wine prefix made fresh for each run, and checks that the Windows command line prints on every
# sample exactly the records the Linux build prints. The suites that cannot run there are named
# in tests/CMakeLists.txt with the reason.
#   scripts/test-windows.sh [--build-only] [FILE...]
# FILEs (pictures of invoices kept outside the clone, say) are compared too.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --windows

PREFIX=$(scripts/windows-deps.sh | tail -n 1)
BUILD=build/windows
# shellcheck source=scripts/windows-env.sh
source scripts/windows-env.sh "$PREFIX" "$PWD/$BUILD/wineprefix"
rm -rf "$WINEPREFIX"
configure_windows_build "$PREFIX"
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}"
[ "${1:-}" = --build-only ] && exit 0
extra=("$@")

# A folder loop through a Unix symbolic link, which Windows programs under Wine see as a
# plain folder (Wine 8 makes neither Windows symbolic links nor junctions).
LOOP="$PWD/$BUILD/unix-loop"
rm -rf "$LOOP"
mkdir -p "$LOOP/a"
touch "$LOOP/g.pdf" "$LOOP/a/f.pdf"
ln -s .. "$LOOP/a/up"
export INVOICE_FS_UNIX_LOOP="Z:${LOOP//\//\\}"
# The prefix is made before CTest starts the suites at once: Wine processes that start together
# in a prefix still being made can fail to reach its server. (A server kept running would keep
# the services Wine starts for a suite, and with them the suite's output pipe, open for ever.)
wine64 wineboot --init >/dev/null 2>&1
wineserver -w

# The window suites draw on Qt's own offscreen platform: no display needed. On Windows it takes
# its fonts from one folder (Wine hands QT_ variables on only as WINEQT_): the CJK and Latin
# fonts the Linux suites get from fontconfig.
FONTS="$PWD/$BUILD/fonts"
rm -rf "$FONTS"
mkdir -p "$FONTS"
ln -s /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc \
    /usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc \
    /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
    /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf "$FONTS/"
export WINEQT_QPA_FONTDIR
WINEQT_QPA_FONTDIR=$(windows_dir "$FONTS")
WINEQT_QPA_PLATFORM=offscreen ctest --test-dir "$BUILD" --output-on-failure -j "${JOBS:-$(nproc)}"

# The same records from the Windows and the Linux command line, sample by sample, the picture
# fixtures read by the text recogniser among them (Windows ends lines with CR LF on its console
# streams).
LINUX_CLI=build/dev/src/cli/invoice_renamer_cli
cmake --preset dev >/dev/null
cmake --build --preset dev -j "${JOBS:-$(nproc)}" --target invoice_renamer_cli
out=$BUILD/cli-compare
rm -rf "$out"
mkdir -p "$out"
mapfile -t samples < <(ls tests/data/samples/pdf/*.pdf tests/data/samples/ofd/*.ofd \
    tests/data/images/*.{jpg,png,tif,bmp,pdf,ofd})
samples+=("${extra[@]}")
# Both read every picture afresh: the recogniser's records kept from an earlier run of the same
# day's build are not this build's.
XDG_DATA_HOME=$PWD/$out/linux-data "$LINUX_CLI" fields "${samples[@]}" >"$out/linux.jsonl"
find "$WINEPREFIX/drive_c/users" -type d -name ocr-cache -prune -exec rm -rf {} +
wine64 "$BUILD/src/cli/invoice_renamer_cli.exe" fields "${samples[@]}" | tr -d '\r' >"$out/windows.jsonl"
if ! diff -u "$out/linux.jsonl" "$out/windows.jsonl"; then
    echo "the Windows command line read the samples differently" >&2
    exit 1
fi
echo "windows: the command line read ${#samples[@]} samples as the Linux build does"
