#!/usr/bin/env bash
# Builds the Windows programs (scripts/windows-deps.sh's libraries, built first when missing) and
# packs the folder they run from twice: an installer made with Debian's NSIS, and a portable
# .zip that runs from any folder without installing. Prints the installer's path, then the
# .zip's, last.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --windows

PREFIX=$(scripts/windows-deps.sh | tail -n 1)
# shellcheck source=scripts/windows-env.sh
source scripts/windows-env.sh "$PREFIX" "$PWD/build/windows/wineprefix"
configure_windows_build "$PREFIX"
cmake --build "$WINDOWS_BUILD" -j "${JOBS:-$(nproc)}" --target invoice_renamer invoice_renamer_cli \
    >/dev/null
setting() { sed -n "s/^$1:[A-Z]*=//p" "$WINDOWS_BUILD/CMakeCache.txt"; }
VERSION=$(setting CMAKE_PROJECT_VERSION)
PUBLISHER=$(setting INVOICE_PUBLISHER)
URL=$(setting INVOICE_PROJECT_URL)
if [ -n "$URL" ]; then
    ADDRESS="项目地址（提问、源代码）：$URL"
else
    ADDRESS="本版本的完整对应源代码可向发行者免费索取。"
fi
# Texts as Windows' Notepad reads them everywhere: UTF-8 with a byte order mark, CR LF.
windows_text() { printf '\xef\xbb\xbf'; sed 's/\r$//; s/$/\r/'; }

OUT=$PWD/build/windows-package
NAME=zazirov-$VERSION
STAGE=$OUT/$NAME
rm -rf "$OUT"
mkdir -p "$OUT"
cmake --install "$WINDOWS_BUILD" --prefix "$STAGE" --strip >"$OUT/install.log"
# Nothing of the build machine goes with the programs.
if grep -rl --include='*.txt' "$PWD\|$HOME" "$STAGE" >/dev/null 2>&1; then
    echo "a build path is in the package" >&2
    exit 1
fi

# The installer installs exactly the stage's files and its uninstaller removes exactly them.
files=$OUT/files.nsh
remove=$OUT/remove.nsh
: >"$files"
: >"$remove"
while IFS= read -r dir; do
    rel=${dir#"$STAGE"}
    rel=${rel#/}
    echo "SetOutPath \"\$INSTDIR${rel:+\\${rel//\//\\}}\"" >>"$files"
    find "$dir" -mindepth 1 -maxdepth 1 -type f -printf '%f\n' | sort | while IFS= read -r f; do
        echo "File \"$dir/$f\"" >>"$files"
        echo "Delete \"\$INSTDIR\\${rel:+${rel//\//\\}\\}$f\"" >>"$remove"
    done
done < <(find "$STAGE" -type d | sort)
echo "SetOutPath \"\$INSTDIR\"" >>"$files"
# Folders deepest first; RMDir leaves a folder that holds anything else.
find "$STAGE" -mindepth 1 -type d | sort -r | while IFS= read -r dir; do
    rel=${dir#"$STAGE"/}
    echo "RMDir \"\$INSTDIR\\${rel//\//\\}\"" >>"$remove"
done

# The licence page: a Chinese summary above the AGPL's own text (UTF-16, as the installer's
# text box reads it).
LICENCE_PAGE=$OUT/licence-page.txt
{
    sed "s|@SOURCE@|$ADDRESS|" packaging/windows/licence-summary.txt
    cat LICENSE
} | sed 's/$/\r/' | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$LICENCE_PAGE"

INSTALLER=$OUT/$NAME-win64-setup.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$VERSION" -DSTAGE="$STAGE" -DFILES="$files" \
    -DREMOVE="$remove" -DOUTFILE="$INSTALLER" -DICON="$PWD/packaging/windows/zazirov.ico" \
    -DLICENCE="$LICENCE_PAGE" -DPUBLISHER="$PUBLISHER" -DURL="$URL" \
    packaging/windows/installer.nsi >"$OUT/makensis.log"

# The portable folder: the same files, the marker that keeps its data beside it, and how to use it.
PORTABLE_STAGE=$OUT/portable/$NAME
mkdir -p "$OUT/portable"
cp -a "$STAGE" "$PORTABLE_STAGE"
windows_text <packaging/windows/portable/portable.ini >"$PORTABLE_STAGE/portable.ini"
sed -e "s|@VERSION@|$VERSION|" -e "s|@PUBLISHER@|$PUBLISHER|" -e "s|@ADDRESS@|  $ADDRESS|" \
    packaging/windows/portable/使用说明.txt | windows_text >"$PORTABLE_STAGE/使用说明.txt"
PORTABLE=$OUT/$NAME-win64-portable.zip
# Names in UTF-8 and flagged so, as Explorer reads 使用说明.txt and 发票重命名.exe right.
(cd "$OUT/portable" && zip -q -r -X -UN=UTF8 "$PORTABLE" "$NAME")

ls -l "$INSTALLER" "$PORTABLE" | awk '{ printf "%s %d MB\n", $NF, $5 / 1048576 }' >&2
echo "$INSTALLER"
echo "$PORTABLE"
