#!/usr/bin/env bash
# The README's pictures of the Windows packages, made under Wine on a virtual display from the
# packages of scripts/package-windows.sh (made first when missing):
#   docs/screenshot-installer-licence.png  the installer's licence page
#   docs/screenshot-windows-laptop.png     the window on a 1366 x 768 screen at 125 % scaling
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${ZAZIROV_XVFB:-}" ]; then
    ZAZIROV_XVFB=1 exec xvfb-run -a -s "-screen 0 1366x768x24" "$0" "$@"
fi

OUT=build/windows-package
if ! ls "$OUT"/*-win64-setup.exe "$OUT"/*-win64-portable.zip >/dev/null 2>&1; then
    scripts/package-windows.sh >/dev/null
fi
INSTALLER=$(ls "$OUT"/*-win64-setup.exe | head -n 1)
PORTABLE=$(ls "$OUT"/*-win64-portable.zip | head -n 1)
PREFIX=$(scripts/windows-deps.sh | tail -n 1)
# shellcheck source=scripts/windows-env.sh
source scripts/windows-env.sh "$PREFIX" "$PWD/$OUT/screenshot-prefix"
unset WINEPATH WINEQT_PLUGIN_PATH
rm -rf "$WINEPREFIX"
wine64 wineboot --init >/dev/null 2>&1
wineserver -w
# A fresh Wine prefix has no Chinese font for the installer's pages (set in 宋体, as a Chinese
# Windows has): Noto Sans CJK stands in for it.
fonts=$OUT/screenshot-fonts.reg
{
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    for font in 宋体 SimSun 新宋体 NSimSun "MS Shell Dlg" "MS Shell Dlg 2" Tahoma; do
        printf '"%s"="Noto Sans CJK SC"\r\n' "$font"
    done
} | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$fonts"
wine64 regedit /S "$(windows_dir "$PWD/$fonts")"
wineserver -w

# The installer's first page, then "下一步" (the default button) to the licence page.
wine64 "$INSTALLER" >/dev/null 2>&1 &
sleep "${INSTALLER_WAIT:-10}"
window=$(xdotool search --name "zazirov 发票重命名" | head -n 1)
[ -n "$window" ] || { echo "no installer window" >&2; exit 1; }
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool key --window "$window" Return
sleep 3
import -window "$window" docs/screenshot-installer-licence.png
wineserver -k
wait 2>/dev/null || true

# The window of the portable folder at 125 %, with two invoices handed over.
work=$WINEPREFIX/drive_c/发票
rm -rf "$work" "$WINEPREFIX/drive_c/zazirov"
mkdir -p "$work"
cp tests/data/samples/pdf/digital-normal-shenzhen-huichailv.pdf "$work/报销发票 1.pdf"
cp "$(ls tests/data/samples/ofd/*.ofd | head -n 1)" "$work/报销发票 2.ofd"
unzip -q "$PORTABLE" -d "$WINEPREFIX/drive_c/zazirov"
app=$(find "$WINEPREFIX/drive_c/zazirov" -mindepth 1 -maxdepth 1 -type d | head -n 1)
WINEQT_SCALE_FACTOR=1.25 wine64 "$app/发票重命名.exe" 'C:\发票\报销发票 1.pdf' 'C:\发票\报销发票 2.ofd' \
    >/dev/null 2>&1 &
sleep "${WINDOW_WAIT:-25}"
import -window root docs/screenshot-windows-laptop.png
wineserver -k
wait 2>/dev/null || true
# As the README's other pictures: 256 colours.
for png in docs/screenshot-installer-licence.png docs/screenshot-windows-laptop.png; do
    convert "$png" -colors 256 "PNG8:$png"
done
echo "docs/screenshot-installer-licence.png docs/screenshot-windows-laptop.png"
