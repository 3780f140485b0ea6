#!/usr/bin/env bash
# Builds Tidewharf for testing (Debug, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test suite, ending with one
# summary line.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
set +e

tidewharf_install_apt "${TIDEWHARF_APT_PACKAGES[@]}" $(tidewharf_node_packages) "${TIDEWHARF_TEST_APT_PACKAGES[@]}" || exit 1
tidewharf_install_web || exit 1
tidewharf_build_web || exit 1

cd "$TIDEWHARF_ROOT"
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTIDEWHARF_SANITIZE=ON \
  -DTIDEWHARF_WERROR="$werror" -DTIDEWHARF_BENCH=OFF >/dev/null || exit 1
cmake --build build-test || exit 1

passed=0
failed=0
ctest_log="$(mktemp)"
ctest --test-dir build-test --output-on-failure -j "$(nproc)" | tee "$ctest_log"
ctest_total=$(grep -oE 'tests failed out of [0-9]+' "$ctest_log" | grep -oE '[0-9]+$' || echo 0)
ctest_failed=$(grep -oE '[0-9]+ tests failed out of' "$ctest_log" | grep -oE '^[0-9]+' || echo 0)
if [ "$ctest_total" = 0 ]; then ctest_failed=1; fi
passed=$((passed + ctest_total - ctest_failed))
failed=$((failed + ctest_failed))
rm -f "$ctest_log"

echo
echo "Summary: $passed passed, $failed failed"
[ "$failed" = 0 ]
