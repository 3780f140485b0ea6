#!/usr/bin/env bash
# Installs what the build and the tests need and is not there yet. Sourced by
# run.sh and test.sh; fast when everything is in place.
set -euo pipefail

TIDEWHARF_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Versioned Boost names only: the unversioned libboost-*-dev packages would
# silently bring 1.74 instead.
TIDEWHARF_APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev libboost-filesystem1.81-dev libssl-dev nlohmann-json3-dev libspdlog-dev
  libgit2-dev libkrb5-dev libnghttp2-dev libgtest-dev libgmock-dev libbenchmark-dev
  curl openssl ccache
)
# Copilot, run by the real-agent tests, enforces its sandbox with bubblewrap.
TIDEWHARF_TEST_APT_PACKAGES=(chromium clang libclang-rt-14-dev bubblewrap)

# Node.js may come from elsewhere than Debian (with npm bundled): only a
# missing command asks for Debian's packages.
tidewharf_node_packages() {
  command -v node >/dev/null 2>&1 || echo nodejs
  command -v npm >/dev/null 2>&1 || echo npm
}

tidewharf_install_apt() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  if ((${#missing[@]} > 0)); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# The browser client's packages: npm ci when the lock file changed since the
# last install, under the lock that the client build in CMake takes too.
tidewharf_install_web() {
  [ -f "$TIDEWHARF_ROOT/web/package-lock.json" ] || return 0
  cmake -DNPM="$(command -v npm)" -DWEB_DIR="$TIDEWHARF_ROOT/web" -P "$TIDEWHARF_ROOT/cmake/build_client.cmake"
}

# The agent programs that the real-agent tests drive (tests/peers): npm ci
# when their lock file changed since the last install.
tidewharf_install_peers() {
  cmake -DNPM="$(command -v npm)" -DWEB_DIR="$TIDEWHARF_ROOT/tests/peers" -DWHAT="the real-agent tests" \
    -P "$TIDEWHARF_ROOT/cmake/build_client.cmake"
}
