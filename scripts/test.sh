#!/usr/bin/env bash
# Builds Tidewharf for testing (Debug, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test suite, ending with one
# summary line.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
set +e

tidewharf_install_apt "${TIDEWHARF_APT_PACKAGES[@]}" $(tidewharf_node_packages) "${TIDEWHARF_TEST_APT_PACKAGES[@]}" || exit 1
tidewharf_install_web || exit 1
tidewharf_install_peers || exit 1

cd "$TIDEWHARF_ROOT"
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTIDEWHARF_SANITIZE=ON \
  -DTIDEWHARF_WERROR="$werror" -DTIDEWHARF_BENCH=OFF >/dev/null || exit 1
cmake --build build-test || exit 1

passed=0
failed=0

# Includes point down the folder order of docs/architecture.md.
if bash scripts/check_includes.sh; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

ctest_log="$(mktemp)"
ctest --test-dir build-test --output-on-failure -j "$(nproc)" | tee "$ctest_log"
ctest_total=$(grep -oE 'tests failed out of [0-9]+' "$ctest_log" | grep -oE '[0-9]+$' || echo 0)
ctest_failed=$(grep -oE '[0-9]+ tests failed out of' "$ctest_log" | grep -oE '^[0-9]+' || echo 0)
if [ "$ctest_total" = 0 ]; then ctest_failed=1; fi
passed=$((passed + ctest_total - ctest_failed))
failed=$((failed + ctest_failed))
rm -f "$ctest_log"

# Every parser under libFuzzer for a few seconds each (scripts/fuzz.sh runs
# them longer by hand).
fuzz_log="$(mktemp)"
bash scripts/fuzz.sh "${TIDEWHARF_FUZZ_SECONDS:-10}" 2>&1 | tee "$fuzz_log"
read -r fuzz_passed fuzz_failed < <(grep -oE '^Fuzzing: [0-9]+ passed, [0-9]+ failed$' "$fuzz_log" | tail -1 |
  sed -E 's/Fuzzing: ([0-9]+) passed, ([0-9]+) failed/\1 \2/' || true)
passed=$((passed + ${fuzz_passed:-0}))
failed=$((failed + ${fuzz_failed:-1}))
rm -f "$fuzz_log"

# The browser client: type check, then the unit tests.
cd "$TIDEWHARF_ROOT/web"
if npm run --silent typecheck; then
  echo "Type check of the browser client passed."
  passed=$((passed + 1))
else
  echo "Type check of the browser client failed."
  failed=$((failed + 1))
fi
vitest_json="$(mktemp)"
npx vitest run --reporter=default --reporter=json --outputFile.json="$vitest_json"
read -r vitest_passed vitest_failed < <(node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8") || "{}");
  // A file that fails to load fails no single test, but fails the run.
  const failed = r.numFailedTests ?? 0;
  const broken = r.success === false || !r.numTotalTests ? 1 : 0;
  console.log((r.numPassedTests ?? 0) + " " + Math.max(failed, broken));
' "$vitest_json" 2>/dev/null || echo "0 1")
passed=$((passed + vitest_passed))
failed=$((failed + vitest_failed))
rm -f "$vitest_json"

# The browser client served by the real (sanitized) server, in chromium.
e2e_log="$(mktemp)"
TIDEWHARF_BIN="$TIDEWHARF_ROOT/build-test/tidewharf" npm run --silent test:e2e 2>&1 | tee "$e2e_log"
read -r e2e_passed e2e_failed < <(grep -oE '^[0-9]+ passed, [0-9]+ failed$' "$e2e_log" | tail -1 |
  sed -E 's/([0-9]+) passed, ([0-9]+) failed/\1 \2/' || true)
passed=$((passed + ${e2e_passed:-0}))
failed=$((failed + ${e2e_failed:-1}))
rm -f "$e2e_log"
cd "$TIDEWHARF_ROOT"

echo
echo "Summary: $passed passed, $failed failed"
[ "$failed" = 0 ]
