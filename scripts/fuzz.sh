#!/usr/bin/env bash
# Runs one libFuzzer target for a number of minutes:
#     scripts/fuzz.sh extractor|pdf|ofd|qr|xml|picture MINUTES [more libFuzzer options]
# or only builds every target (the test script does, so that they keep compiling):
#     scripts/fuzz.sh --build
# Targets are built with clang, AddressSanitizer and UndefinedBehaviorSanitizer in build/fuzz.
# New corpus entries go to build/fuzz/corpus/TARGET, findings to build/fuzz/artifacts/TARGET/;
# minimise a finding and keep it under fuzz/regressions/TARGET/, where every test run replays it.
# FUZZ_TIMEOUT (seconds, default 10) is the wall-clock time after which an input counts as a
# hang; raise it on a loaded machine.
set -euo pipefail
cd "$(dirname "$0")/.."

TARGETS=(extractor pdf ofd qr xml picture)
BUILD=build/fuzz

build() {
    command -v clang++ >/dev/null || { echo "clang++ not installed (scripts/install-deps.sh)"; exit 1; }
    CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DINVOICE_BUILD_FUZZERS=ON -DINVOICE_BUILD_TESTS=OFF -DINVOICE_BUILD_GUI=OFF \
        -DINVOICE_BUILD_BENCH=OFF "-DINVOICE_SANITIZE=address;undefined" >/dev/null
    cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target "$@"
}

# Writes `count` copies of `unit`, without line feeds between them.
repeat() { awk -v n="$1" -v unit="$2" 'BEGIN { for (i = 0; i < n; i++) printf "%s", unit }'; }

# Seeds of a few MB, made here rather than kept in the repository: a fuzzer never grows its
# inputs to the sizes where quadratic scans and backtracking show, so it starts from there.
large_seeds() {
    local dir=$BUILD/seeds/$1
    rm -rf "$dir" && mkdir -p "$dir"
    case $1 in
    extractor)
        repeat 180000 '销名' >"$dir/seller-labels"
        repeat 80000 '价税合计(' >"$dir/total-labels"
        repeat 1400 "$(cat fuzz/corpus/extractor/old-normal-chengdu-jd.txt)" >"$dir/long-invoice"
        ;;
    ofd)
        { echo '==> OFD.xml'; repeat 120000 'Name="发票号码"'; } >"$dir/number-items"
        { echo '==> OFD.xml'; repeat 110000 'Name="购买方名称"'; } >"$dir/buyer-items"
        { echo '==> OFD.xml'; echo '<ofd:OFD/>'; echo '==> Doc_0/Attachs/original_invoice.xml'
          repeat 150000 '<fp:InvoiceNo '; } >"$dir/open-elements"
        { echo '==> OFD.xml'; echo '<ofd:OFD/>'; echo '==> Doc_0/Pages/Page_0/Content.xml'
          repeat 60 "$(sed 1d fuzz/corpus/ofd/wuhan-content-only.txt)"; } >"$dir/long-page"
        ;;
    esac
}

if [ "${1:-}" = "--build" ]; then
    build "${TARGETS[@]/#/fuzz_}"
    exit 0
fi
if [ $# -lt 2 ] || [[ ! " ${TARGETS[*]} " =~ " $1 " ]]; then
    echo "usage: $0 {${TARGETS[*]}} MINUTES [libFuzzer options] | $0 --build" >&2
    exit 2
fi
target=$1 minutes=$2
shift 2
build "fuzz_$target"
large_seeds "$target"

options=(-max_total_time=$((minutes * 60)) -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2560 -print_final_stats=1)
case $target in
extractor | ofd) options+=(-max_len=4194304) ;;
pdf) options+=(-max_len=1048576) ;;
qr) options+=(-max_len=4096) ;;
picture) options+=(-max_len=1048576) ;;
esac
[ -f "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")
mkdir -p "$BUILD/corpus/$target" "$BUILD/artifacts/$target"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$BUILD/fuzz/fuzz_$target" "${options[@]}" -artifact_prefix="$BUILD/artifacts/$target/" "$@" \
    "$BUILD/corpus/$target" "fuzz/corpus/$target" "fuzz/regressions/$target" "$BUILD/seeds/$target"
