#!/usr/bin/env bash
# Proves the Windows packages under Wine, in a fresh Wine prefix on a virtual display: the
# installer runs silently with the optional parts chosen; the installed command line reads the
# samples as the Linux build does, renames a folder of copies with Chinese names and takes it
# back with undo; the installed window starts with files given as arguments, and a second start
# with two more files hands them to it and ends (one window, whose list grew: screenshots are
# left in build/windows-package); the Start-menu folder, the uninstall entry and the folder
# right-click are there under one name; the uninstaller leaves none of the installed files and
# none of those entries. The portable folder, unpacked into a folder with a Chinese name, runs
# the same checks and writes nothing under %APPDATA%: its data is beside it.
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
    local cli=$dir/invoice_renamer_cli.exe gui=$dir/发票重命名.exe
    [ -f "$cli" ] && [ -f "$gui" ] || fail "$what: the programs are missing"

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
    wine64 "$gui" "C:\\发票\\$what\\报销发票 1.pdf" "C:\\发票\\$what\\报销发票 $i.ofd" >/dev/null 2>&1 &
    local pid=$!
    sleep "${WINDOW_WAIT:-25}"
    kill -0 "$pid" 2>/dev/null || fail "$what: the window ended at its start"
    import -window root "$OUT/screenshot-$what.png"
    sleep 2
    import -window root "$OUT/screenshot-$what-still.png"
    [ "$(windows_shown)" -eq 1 ] || fail "$what: $(windows_shown) windows at the start"

    # A second start with two more files, as the next "Open with" or "发送到" makes: it hands
    # them to the running window and ends by itself; the window lists them, no second opens.
    timeout 60 wine64 "$gui" "C:\\发票\\$what\\报销发票 2.pdf" "C:\\发票\\$what\\报销发票 3.pdf" \
        >/dev/null 2>&1 || fail "$what: the second start did not end by itself (status $?)"
    kill -0 "$pid" 2>/dev/null || fail "$what: the first window ended at the second start"
    sleep "${HANDOVER_WAIT:-10}"
    import -window root "$OUT/screenshot-$what-second-start.png"
    [ "$(windows_shown)" -eq 1 ] || fail "$what: $(windows_shown) windows after the second start"
    # Drawn anew where the list is: far more than a blinking text cursor changes meanwhile.
    local still grown
    still=$(changed_pixels "$OUT/screenshot-$what.png" "$OUT/screenshot-$what-still.png")
    grown=$(changed_pixels "$OUT/screenshot-$what-still.png" "$OUT/screenshot-$what-second-start.png")
    [ "$grown" -gt $((still + 1000)) ] ||
        fail "$what: the window did not change at the second start ($grown pixels, $still at rest)"

    # Closed as the user closes it, so that it keeps its settings.
    wine64 taskkill /IM 发票重命名.exe >/dev/null 2>&1 || true
    for _ in $(seq 1 20); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 1
    done
    kill "$pid" 2>/dev/null || true
    wineserver -k
    wait "$pid" 2>/dev/null || true
    echo "windows package: $what: command line, rename, undo and window checked"
}

# Top-level windows titled as the program's on the display (Wine gives each its title).
windows_shown() {
    xwininfo -root -tree | grep -c '"zazirov": (' || true
}

# Pixels that differ between two screenshots.
changed_pixels() {
    { compare -metric AE "$1" "$2" null: 2>&1 || true; } | sed 's/[^0-9].*//'
}

# A registry key with its subkeys as a .reg text, or nothing when it is not there (exported:
# reg query prints in the ANSI code page, which has no Chinese).
registry() {
    local file=$OUT/registry.reg
    rm -f "$file"
    wine64 reg export "$1" "$(windows_dir "$PWD/$file")" /y >/dev/null 2>&1 || return 0
    iconv -f UTF-16LE -t UTF-8 "$file" | tr -d '\r'
}

# The installer, silently, for the current user into its default folder, with the optional
# desktop shortcut and folder right-click.
wine64 "$INSTALLER" /S /Desktop /FolderMenu || fail "the installer exited with status $?"
wineserver -w
USER_DIR=$(find "$DRIVE_C/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
INSTDIR=$USER_DIR/AppData/Local/Programs/zazirov
[ -d "$INSTDIR" ] || fail "nothing installed in $INSTDIR"
mapfile -t installed < <(cd "$INSTDIR" && find . -type f ! -name uninstall.exe | sort)
check_folder "$INSTDIR" installed

NAME="zazirov 发票重命名"
UNINSTALL_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\zazirov'
registry "$UNINSTALL_KEY" | grep -qF "\"DisplayName\"=\"$NAME\"" ||
    fail "the uninstall entry is not named $NAME: $(registry "$UNINSTALL_KEY")"
registry "$UNINSTALL_KEY" | grep -q '"Publisher"="..*"' || fail "the uninstall entry names no publisher"
START_MENU="$USER_DIR/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/$NAME"
for link in "$START_MENU/$NAME.lnk" "$START_MENU/卸载 $NAME.lnk" "$USER_DIR/Desktop/$NAME.lnk"; do
    [ -f "$link" ] || fail "no shortcut $link"
done
FOLDER_KEYS=('HKCU\Software\Classes\Directory\shell\zazirov'
    'HKCU\Software\Classes\Directory\Background\shell\zazirov')
for key in "${FOLDER_KEYS[@]}"; do
    entry=$(registry "$key")
    grep -qF '@="用发票重命名打开"' <<<"$entry" || fail "no folder right-click entry at $key"
    grep -qE '发票重命名\.exe\\" \\"%[1V]\\"' <<<"$entry" ||
        fail "the folder right-click at $key does not start the program: $entry"
done
echo "windows package: Start-menu folder, shortcuts, uninstall entry and folder right-click are there"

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
for key in "${FOLDER_KEYS[@]}"; do
    wine64 reg query "$key" >/dev/null 2>&1 && left+=("the folder right-click at $key")
done
[ -e "$START_MENU" ] && left+=("the Start-menu folder")
[ -e "$USER_DIR/Desktop/$NAME.lnk" ] && left+=("the desktop shortcut")
[ ${#left[@]} -eq 0 ] || fail "the uninstaller left: ${left[*]}"
echo "windows package: installed ${#installed[@]} files, uninstalled without a trace"

# The portable folder, from a folder with a Chinese name as a USB stick would have.
PORTABLE_DIR=$DRIVE_C/U盘
rm -rf "$PORTABLE_DIR"
mkdir -p "$PORTABLE_DIR"
unzip -q "$PORTABLE" -d "$PORTABLE_DIR"
PORTABLE_APP=$(find "$PORTABLE_DIR" -mindepth 1 -maxdepth 1 -type d | head -n 1)
for f in portable.ini 使用说明.txt; do
    [ -f "$PORTABLE_APP/$f" ] || fail "the portable zip holds no $f"
done
# Everything under %APPDATA% (the installed program's data among it), before and after.
APPDATA_DIR=$USER_DIR/AppData/Roaming
listing() { (cd "$APPDATA_DIR" && find . -printf '%p %s %T@\n' | sort); }
listing >"$OUT/appdata-before.txt"
check_folder "$PORTABLE_APP" portable
listing >"$OUT/appdata-after.txt"
diff "$OUT/appdata-before.txt" "$OUT/appdata-after.txt" >"$OUT/appdata-changes.txt" ||
    fail "the portable program wrote under %APPDATA%: $(cat "$OUT/appdata-changes.txt")"
[ -f "$PORTABLE_APP/data/rename-journal.jsonl" ] || fail "the portable journal is not beside the program"
[ -f "$PORTABLE_APP/data/settings.ini" ] || fail "the portable settings are not beside the program"
echo "windows package: the portable folder wrote nothing under %APPDATA%; its data is beside it"
echo "windows package: installer and portable folder proven under Wine"
