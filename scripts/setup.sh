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
  libgit2-dev libnghttp2-dev libgtest-dev libgmock-dev libbenchmark-dev
  curl openssl ccache
)
# Copilot, run by the real-agent tests, enforces its sandbox with bubblewrap.
TIDEWHARF_TEST_APT_PACKAGES=(chromium clang lld libclang-rt-14-dev bubblewrap)

# Node.js may come from elsewhere than Debian (with npm bundled): only a
# missing command asks for Debian's packages.
tidewharf_node_packages() {
  command -v node >/dev/null 2>&1 || echo nodejs
  command -v npm >/dev/null 2>&1 || echo npm
}

# The client's build and its tests need Node.js 20.19 or later; Debian 12
# ships 18. When the Node.js on PATH is older, the Node.js build that the npm
# registry carries as a package is unpacked into .tools/node of the project
# and put first on PATH (the CMake build looks there too). npm stays the
# system's.
TIDEWHARF_NODE_VERSION=20.19.5
TIDEWHARF_LOCAL_NODE="$TIDEWHARF_ROOT/.tools/node"
tidewharf_node_is_recent() {
  node -e 'const [major, minor] = process.versions.node.split(".").map(Number);
           process.exit(major > 20 || (major === 20 && minor >= 19) ? 0 : 1)' 2>/dev/null
}
tidewharf_install_node() {
  if [ -x "$TIDEWHARF_LOCAL_NODE/bin/node" ]; then
    export PATH="$TIDEWHARF_LOCAL_NODE/bin:$PATH"
  fi
  tidewharf_node_is_recent && return 0
  local arch
  case "$(uname -m)" in
    x86_64) arch=x64 ;;
    aarch64) arch=arm64 ;;
    *) echo "Node.js $(node --version) is older than 20.19 and no newer build is known for $(uname -m)." >&2
       return 1 ;;
  esac
  echo "Node.js $(node --version 2>/dev/null) is older than 20.19: installing Node.js $TIDEWHARF_NODE_VERSION into .tools/node"
  local scratch
  scratch="$(mktemp -d)"
  if ! (cd "$scratch" && npm pack --silent "node-linux-$arch@$TIDEWHARF_NODE_VERSION" >/dev/null); then
    rm -rf "$scratch"
    echo "Node.js $TIDEWHARF_NODE_VERSION could not be fetched from the npm registry." >&2
    return 1
  fi
  rm -rf "$TIDEWHARF_LOCAL_NODE"
  mkdir -p "$TIDEWHARF_LOCAL_NODE"
  tar -xzf "$scratch"/node-linux-*.tgz --strip-components=1 -C "$TIDEWHARF_LOCAL_NODE"
  rm -rf "$scratch"
  export PATH="$TIDEWHARF_LOCAL_NODE/bin:$PATH"
  tidewharf_node_is_recent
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

# The one sanitized tree of the test command and of the fuzz harnesses:
# clang with AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzer's
# coverage hooks, optimised, compiled as unity batches (a batch of sources
# shares the parse of the Boost, Beast and JSON headers that nearly every
# source includes, which is most of the compile). Arguments are added to the
# configuration.
tidewharf_configure_test_tree() {
  cmake -S "$TIDEWHARF_ROOT" -B "$TIDEWHARF_ROOT/build-test" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=clang++ -DTIDEWHARF_SANITIZE=ON -DTIDEWHARF_FUZZ=ON -DCMAKE_UNITY_BUILD=ON \
    -DTIDEWHARF_BENCH=OFF "$@" >/dev/null
}
