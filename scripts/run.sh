#!/usr/bin/env bash
# Installs what is missing, builds the program and starts its window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
# Only the two programs: the tests and benchmarks of the preset are not needed to run it.
cmake --build --preset release -j "$(nproc)" --target invoice_renamer invoice_renamer_cli
exec build/release/src/app/invoice_renamer "$@"
