#!/usr/bin/env bash
# Builds Tidewharf for testing (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, optimised; the fuzz harnesses in the same tree)
# and runs every test suite, ending with one summary line.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
set +e

tidewharf_install_apt "${TIDEWHARF_APT_PACKAGES[@]}" $(tidewharf_node_packages) "${TIDEWHARF_TEST_APT_PACKAGES[@]}" || exit 1
tidewharf_install_node || exit 1
tidewharf_install_web || exit 1
tidewharf_install_peers || exit 1

cd "$TIDEWHARF_ROOT"
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
tidewharf_configure_test_tree -DTIDEWHARF_WERROR="$werror" || exit 1
cmake --build build-test || exit 1

passed=0
failed=0

# Includes point down the folder order of docs/architecture.md.
if bash scripts/check_includes.sh; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

# Every file, folder and function the README and docs/architecture.md name
# exists.
if node scripts/check_doc_names.mjs; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

# Each test program runs as a few shards (tests/CMakeLists.txt); the cases
# are counted from the results each shard writes. A shard that failed
# without a failing case (it crashed, timed out or the leak check failed at
# its exit) counts as one failure.
results="build-test/test-results"
rm -rf "$results"
ctest_log="$(mktemp)"
ctest --test-dir build-test --output-on-failure -j "$(nproc)" | tee "$ctest_log"
if ! grep -qE 'tests failed out of [1-9]' "$ctest_log"; then
  echo "ctest ran no test."
  failed=$((failed + 1))
fi
case_total=0
case_failed=0
for xml in "$results"/*.xml; do
  [ -f "$xml" ] || continue
  read -r total broken < <(sed -nE 's/^<testsuites tests="([0-9]+)" failures="([0-9]+)".*/\1 \2/p' "$xml" | head -1)
  case_total=$((case_total + ${total:-0}))
  case_failed=$((case_failed + ${broken:-0}))
done
while read -r shard; do
  program="tests_${shard%%/*}"
  index=0
  if [[ "$shard" == */* ]]; then index="${shard##*/}"; fi
  xml="$results/$program-$index.xml"
  if [ ! -f "$xml" ] || grep -qE '^<testsuites tests="[0-9]+" failures="0"' "$xml"; then
    case_failed=$((case_failed + 1))
  fi
done < <(sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) \(.*\)$/\1/p' "$ctest_log")
echo "C++ tests: $((case_total - case_failed < 0 ? 0 : case_total - case_failed)) cases passed, $case_failed failed."
passed=$((passed + (case_total > case_failed ? case_total - case_failed : 0)))
failed=$((failed + case_failed))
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

# The browser client: type check, the rules of React hooks, then the unit tests.
cd "$TIDEWHARF_ROOT/web"
# One check that counts as one pass or one failure.
count_check() {
  local what="$1"
  shift
  if "$@"; then
    echo "$what passed."
    passed=$((passed + 1))
  else
    echo "$what failed."
    failed=$((failed + 1))
  fi
}
count_check "Type check of the browser client" npm run --silent typecheck
count_check "Lint of the browser client" npm run --silent lint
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

# Nothing of the build tree outlives the tests.
count_check "The check for leftover processes" bash scripts/check_leftovers.sh build-test

echo
echo "Summary: $passed passed, $failed failed"
[ "$failed" = 0 ]
