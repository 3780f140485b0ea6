#!/usr/bin/env bash
# Builds the libFuzzer harnesses (in the test command's tree: clang,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a bounded time from its seed
# corpus in tests/fuzz/corpus/<harness>. New inputs go to a scratch folder,
# never into the repository; a crash leaves its input there and fails.
#
#   scripts/fuzz.sh [seconds per harness] [harness ...]
#
# The test command runs it briefly; run it for an hour by hand:
#   scripts/fuzz.sh 3600
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

seconds="${1:-10}"
shift || true

cd "$TIDEWHARF_ROOT"
harnesses=("$@")
if [ ${#harnesses[@]} = 0 ]; then
  for source in tests/fuzz/fuzz_*.cpp; do harnesses+=("$(basename "$source" .cpp)"); done
fi
# The harnesses live in the test command's tree, which is built for them.
tidewharf_install_node || exit 1
tidewharf_configure_test_tree || exit 1
cmake --build build-test --target "${harnesses[@]}" || exit 1

scratch="$(mktemp -d)"
passed=0
failed=0
for harness in "${harnesses[@]}"; do
  mkdir -p "$scratch/$harness"
  seeds="tests/fuzz/corpus/${harness#fuzz_}"
  log="$scratch/$harness.log"
  if build-test/tests/fuzz/"$harness" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 -timeout=30 \
      -artifact_prefix="$scratch/$harness/crash-" -print_final_stats=1 "$scratch/$harness" "$seeds" >"$log" 2>&1; then
    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$')
    echo "Fuzzing $harness passed: ${runs:-0} inputs in $seconds s."
    passed=$((passed + 1))
  else
    echo "Fuzzing $harness FAILED; the input and the log are in $scratch:"
    grep -E 'ERROR|Invariant broken|SUMMARY|Test unit written' "$log" | head -20
    failed=$((failed + 1))
  fi
done
echo "Fuzzing: $passed passed, $failed failed"
if [ "$failed" = 0 ]; then rm -rf "$scratch"; fi
[ "$failed" = 0 ]
