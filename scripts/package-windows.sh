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
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$WINDOWS_BUILD/CMakeCache.txt")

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

INSTALLER=$OUT/$NAME-win64-setup.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$VERSION" -DSTAGE="$STAGE" -DFILES="$files" \
    -DREMOVE="$remove" -DOUTFILE="$INSTALLER" -DICON="$PWD/packaging/windows/zazirov.ico" \
    packaging/windows/installer.nsi >"$OUT/makensis.log"

PORTABLE=$OUT/$NAME-win64-portable.zip
(cd "$OUT" && zip -q -r -X "$PORTABLE" "$NAME")

ls -l "$INSTALLER" "$PORTABLE" | awk '{ printf "%s %d MB\n", $NF, $5 / 1048576 }' >&2
echo "$INSTALLER"
echo "$PORTABLE"
