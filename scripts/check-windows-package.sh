#!/usr/bin/env bash
# Proves the Windows packages under Wine, in a fresh Wine prefix on a virtual display: the
# installer runs silently; the installed command line reads the samples as the Linux build does,
# renames a folder of copies with Chinese names and takes it back with undo; the installed window
# starts with files given as arguments (a screenshot is left in build/windows-package); the
# uninstaller leaves none of the installed files. The portable folder, unpacked into a folder
# with a Chinese name, runs the same checks.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${ZAZIROV_XVFB:-}" ]; then
    ZAZIROV_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

mapfile -t built < <(scripts/package-windows.sh)
INSTALLER=${built[-2]}
PORTABLE=${built[-1]}
PREFIX=$(scripts/windows-deps.sh | tail -n 1)
OUT=build/windows-package
# shellcheck source=scripts/windows-env.sh
source scripts/windows-env.sh "$PREFIX" "$PWD/$OUT/wineprefix"
# Only what the package holds: no DLL or plugin from the build machine's folders.
unset WINEPATH WINEQT_PLUGIN_PATH
rm -rf "$WINEPREFIX"
wine64 wineboot --init >/dev/null 2>&1
wineserver -w
DRIVE_C=$WINEPREFIX/drive_c

fail() {
    echo "windows package: $*" >&2
    exit 1
}

LINUX_CLI=build/dev/src/cli/invoice_renamer_cli
# Three pictures among them, which only the recogniser's models in the package can read.
mapfile -t samples < <(ls tests/data/samples/pdf/*.pdf tests/data/samples/ofd/*.ofd \
    tests/data/images/{scan.tif,rot90.jpg,exif-6.jpg})
[ -f "$OUT/linux.jsonl" ] ||
    XDG_DATA_HOME=$PWD/$OUT/linux-data "$LINUX_CLI" fields "${samples[@]}" >"$OUT/linux.jsonl"

# The checks of one installed or unpacked folder (a Unix path), named for the messages.
check_folder() {
    local dir=$1 what=$2
    local cli=$dir/invoice_renamer_cli.exe
    [ -f "$cli" ] && [ -f "$dir/invoice_renamer.exe" ] || fail "$what: the programs are missing"

    # Pictures read afresh by this folder's models, not kept from the folder checked before.
    find "$WINEPREFIX/drive_c/users" -type d -name ocr-cache -prune -exec rm -rf {} +
    wine64 "$cli" fields "${samples[@]}" | tr -d '\r' >"$OUT/$what.jsonl"
    diff -q "$OUT/linux.jsonl" "$OUT/$what.jsonl" >/dev/null ||
        fail "$what: the command line read the samples differently from the Linux build"

    # Copies with Chinese names, renamed after their contents, then taken back.
    local work=$DRIVE_C/发票/$what
    rm -rf "$work"
    mkdir -p "$work"
    local i=0
    for s in tests/data/samples/pdf/digital-*.pdf tests/data/samples/ofd/*.ofd; do
        i=$((i + 1))
        cp "$s" "$work/报销发票 $i.${s##*.}"
    done
    (cd "$work" && ls) | sort >"$OUT/$what-before.txt"
    wine64 "$cli" rename --rule SELLER_NAME --rule INVOICE_NUMBER "C:\\发票\\$what" |
        tr -d '\r' >"$OUT/$what-rename.txt" || fail "$what: rename failed: $(cat "$OUT/$what-rename.txt")"
    (cd "$work" && ls) | sort >"$OUT/$what-renamed.txt"
    [ "$(wc -l <"$OUT/$what-renamed.txt")" -eq "$i" ] || fail "$what: files lost in the rename"
    if grep -q '报销发票' "$OUT/$what-renamed.txt"; then
        fail "$what: not every copy was renamed: $(cat "$OUT/$what-renamed.txt")"
    fi
    wine64 "$cli" undo | tr -d '\r' >"$OUT/$what-undo.txt" || fail "$what: undo failed"
    (cd "$work" && ls) | sort >"$OUT/$what-after.txt"
    diff -q "$OUT/$what-before.txt" "$OUT/$what-after.txt" >/dev/null ||
        fail "$what: undo did not bring the names back"

    # The window with two files handed over as Explorer's "Open with" does; still running
    # after its start is a start.
    wine64 "$dir/invoice_renamer.exe" "C:\\发票\\$what\\报销发票 1.pdf" \
        "C:\\发票\\$what\\报销发票 $i.ofd" >/dev/null 2>&1 &
    local pid=$!
    sleep "${WINDOW_WAIT:-25}"
    kill -0 "$pid" 2>/dev/null || fail "$what: the window ended at its start"
    import -window root "$OUT/screenshot-$what.png"
    kill "$pid"
    wineserver -k
    wait "$pid" 2>/dev/null || true
    echo "windows package: $what: command line, rename, undo and window checked"
}

# The installer, silently, for the current user into its default folder.
wine64 "$INSTALLER" /S || fail "the installer exited with status $?"
wineserver -w
USER_DIR=$(find "$DRIVE_C/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
INSTDIR=$USER_DIR/AppData/Local/Programs/zazirov
[ -d "$INSTDIR" ] || fail "nothing installed in $INSTDIR"
mapfile -t installed < <(cd "$INSTDIR" && find . -type f ! -name uninstall.exe | sort)
check_folder "$INSTDIR" installed
wine64 reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\zazirov' >/dev/null 2>&1 ||
    fail "the installer wrote no uninstall entry"

# The uninstaller copies itself away and runs from there: wait for every process of the prefix.
wine64 "$INSTDIR/uninstall.exe" /S
wineserver -w
left=()
for f in "${installed[@]}"; do
    [ -e "$INSTDIR/$f" ] && left+=("$f")
done
[ -e "$INSTDIR" ] && left+=("the folder itself")
if wine64 reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\zazirov' >/dev/null 2>&1; then
    left+=("the uninstall entry")
fi
if wine64 reg query 'HKCU\Software\Classes\zazirov.invoice' >/dev/null 2>&1; then
    left+=("the file type entry")
fi
[ ${#left[@]} -eq 0 ] || fail "the uninstaller left: ${left[*]}"
echo "windows package: installed ${#installed[@]} files, uninstalled without a trace"

# The portable folder, from a folder with a Chinese name as a USB stick would have.
PORTABLE_DIR=$DRIVE_C/U盘
rm -rf "$PORTABLE_DIR"
mkdir -p "$PORTABLE_DIR"
unzip -q "$PORTABLE" -d "$PORTABLE_DIR"
check_folder "$(find "$PORTABLE_DIR" -mindepth 1 -maxdepth 1 -type d | head -n 1)" portable
echo "windows package: installer and portable folder proven under Wine"
