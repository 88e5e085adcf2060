#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
if [ -x build/release/src/app/invoice_renamer ]; then
    exec build/release/src/app/invoice_renamer "$@"
fi
exec build/release/src/cli/invoice_renamer_cli --help
