// Unified diffs of large texts: the work a file-change card costs.

#include <benchmark/benchmark.h>

#include <string>

#include "agent_messages/unified_diff.hpp"

namespace {

// About `bytes` of numbered lines, and a copy with every hundredth line changed.
std::pair<std::string, std::string> texts_with_one_percent_changed(std::size_t bytes) {
  std::string before, after;
  for (std::size_t i = 0; before.size() < bytes; ++i) {
    const std::string line = "line " + std::to_string(i) + " of some source text that goes on a little\n";
    before += line;
    after += (i % 100 == 50) ? "changed " + line : line;
  }
  return {before, after};
}

void diff_unified(benchmark::State& state, std::size_t bytes) {
  const auto [before, after] = texts_with_one_percent_changed(bytes);
  for (auto _ : state) benchmark::DoNotOptimize(tidewharf::diff_texts(before, after));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (before.size() + after.size())));
}

void BM_diff_unified_1mb(benchmark::State& state) { diff_unified(state, 1 << 20); }
void BM_diff_unified_5mb(benchmark::State& state) { diff_unified(state, 5 << 20); }

// Two unrelated 5 MB texts: the worst case of the line diff, which must stay bounded.
void BM_diff_unrelated_5mb(benchmark::State& state) {
  std::string before, after;
  for (std::size_t i = 0; before.size() < (5u << 20); ++i) {
    before += "old " + std::to_string(i * 7919 % 1000003) + "\n";
    after += "new " + std::to_string(i * 104729 % 1000003) + "\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(tidewharf::diff_texts(before, after));
}

}  // namespace

BENCHMARK(BM_diff_unified_1mb)->Name("diff/unified_1mb")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_diff_unified_5mb)->Name("diff/unified_5mb")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_diff_unrelated_5mb)->Name("diff/unrelated_5mb")->Unit(benchmark::kMillisecond)->Iterations(1);
