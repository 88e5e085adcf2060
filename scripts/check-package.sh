#!/usr/bin/env bash
# Builds the Debian package, checks it, installs it with apt on this machine, runs both
# programs from it, removes it and checks that none of its files is left.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(scripts/package.sh | tail -n 1)
echo "package: $deb"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Errors fail; the warnings kept are listed with their reasons in the README.
lintian --fail-on error "$deb"

$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb"
mapfile -t files < <(dpkg -L zazirov)

desktop-file-validate /usr/share/applications/*zazirov*.desktop
appstreamcli validate --no-net /usr/share/metainfo/*zazirov*.metainfo.xml

[ "$(invoice_renamer_cli --version)" = "invoice_renamer_cli $(dpkg-query -W -f='${Version}' zazirov)" ]
sample=tests/data/samples/pdf/digital-normal-shanghai-xingqizhi-ride.pdf
invoice_renamer_cli fields "$sample" | grep -q '"invoice_number": *"25317000002856389003"'
# shared-mime-info's trigger has taught the system the OFD type.
grep -q 'application/ofd' /usr/share/mime/globs2

# The window with a file handed over as the file manager does; still running after five
# seconds (timeout's status 124) is a start.
status=0
QT_QPA_PLATFORM=xcb xvfb-run -a timeout 5 invoice_renamer "$sample" || status=$?
if [ "$status" -ne 124 ]; then
    echo "the installed window ended with status $status within five seconds" >&2
    exit 1
fi

$SUDO env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q zazirov
left=()
for f in "${files[@]}"; do
    [ "$f" = /. ] && continue
    if [ -d "$f" ] && ! [ -L "$f" ]; then
        # A folder stays only while something else is in it or another package owns it.
        if [ -z "$(ls -A "$f")" ] && ! dpkg -S "$f" >/dev/null 2>&1; then left+=("$f"); fi
    elif [ -e "$f" ] || [ -L "$f" ]; then
        left+=("$f")
    fi
done
# The MIME database entry made from ours by shared-mime-info's trigger goes with it.
[ -e /usr/share/mime/application/ofd.xml ] && left+=(/usr/share/mime/application/ofd.xml)
if [ ${#left[@]} -ne 0 ]; then
    printf 'left behind: %s\n' "${left[@]}" >&2
    exit 1
fi
echo "package installed, checked, ran and removed cleanly"
