#!/bin/sh
# A one-file run and its undo with a large journal: wall time and peak memory of the command
# line. Usage: bench/journal_bench.sh CLI [MEGABYTES]. Needs GNU time (/usr/bin/time).
set -eu
cli=$1
megabytes=${2:-56}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
journal="$work/data/zazirov/invoice_renamer/rename-journal.jsonl"
mkdir -p "$(dirname "$journal")" "$work/in"
# Twenty runs of equal share, each line a rename of a 200-byte path, as real runs write them.
awk -v bytes=$((megabytes * 1048576)) 'BEGIN {
    pad = sprintf("%200s", ""); gsub(/ /, "p", pad)
    per_run = int(bytes / 20 / 333)
    for (r = 0; r < 20; r++) {
        printf "{\"type\":\"run\",\"run\":\"old-%d\",\"mode\":\"rename\"}\n", r
        for (i = 1; i <= per_run; i++)
            printf "{\"type\":\"op\",\"run\":\"old-%d\",\"seq\":%d,\"op\":\"rename\",\"old\":\"/nowhere/%s-%d.pdf\",\"new\":\"/nowhere/n-%d.pdf\",\"size\":1,\"mtime\":1}\n", r, i, pad, i, i
    }
}' > "$journal"
chmod 600 "$journal"
cp "$(dirname "$0")/../tests/data/samples/pdf/digital-normal-shenzhen-huichailv.pdf" "$work/in/a.pdf"
XDG_DATA_HOME="$work/empty" /usr/bin/time -f "no journal yet: %e s, %M KB peak" "$cli" rename \
    --rule CUSTOM=A "$work/in" > /dev/null 2> "$work/err" || true
tail -n 1 "$work/err"
echo "journal: $(du -m "$journal" | cut -f1) MB"
for step in "rename --rule CUSTOM=B $work/in" "rename --rule CUSTOM=C $work/in" "undo"; do
    # shellcheck disable=SC2086
    XDG_DATA_HOME="$work/data" /usr/bin/time -f "$step: %e s, %M KB peak" "$cli" $step \
        > /dev/null 2> "$work/err" || true
    tail -n 1 "$work/err"
    echo "  journal now $(du -k "$journal" | cut -f1) KB"
done
