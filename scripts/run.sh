#!/usr/bin/env bash
# Builds Tidewharf in Release (browser client included) and starts it.
# Arguments are passed to the server, e.g. scripts/run.sh --port 8080.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

tidewharf_install_apt "${TIDEWHARF_APT_PACKAGES[@]}" $(tidewharf_node_packages)
tidewharf_install_node
tidewharf_install_web

cd "$TIDEWHARF_ROOT"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDEWHARF_SANITIZE=OFF -DTIDEWHARF_TESTS=OFF >/dev/null
cmake --build build
exec build/tidewharf "$@"
