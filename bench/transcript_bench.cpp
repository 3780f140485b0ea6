// How long the first pass over a saved Claude Code transcript takes when one
// record is very long (a pasted log, a large tool output). The pass must cost
// the same per byte whatever the length of the line: 64 MiB may take about
// eight times as long as 8 MiB, never more.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent/claude_transcript_index.hpp"

namespace {

using nlohmann::json;
using namespace tidewharf;

constexpr const char* kConversation = "0f8fad5b-d9cb-469f-a165-70867728950e";

void long_line(benchmark::State& state) {
  const std::size_t mebibytes = static_cast<std::size_t>(state.range(0));
  const auto path = std::filesystem::temp_directory_path() /
                    ("tidewharf-bench-transcript-" + std::to_string(::getpid()) + ".jsonl");
  const json record = {{"type", "user"},
                       {"uuid", "u1"},
                       {"parentUuid", nullptr},
                       {"cwd", "/work"},
                       {"sessionId", kConversation},
                       {"message", {{"content", std::string(mebibytes << 20, 'x')}}}};
  const json answer = {{"type", "assistant"}, {"uuid", "a1"}, {"parentUuid", "u1"}, {"message", {{"content", "ok"}}}};
  std::ofstream(path, std::ios::binary) << record.dump() << '\n' << answer.dump() << '\n';
  const auto size = std::filesystem::file_size(path);

  for (auto _ : state) {
    auto file = platform::ReadOnlyFile::open(path);
    if (!file) {
      state.SkipWithError(file.error().display().c_str());
      break;
    }
    auto index = index_claude_transcript(*file, size, kConversation);
    if (!index || index->lines.size() != 2 || index->leaf != record_key("a1")) {
      state.SkipWithError("the transcript was not indexed");
      break;
    }
    benchmark::DoNotOptimize(index);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  std::filesystem::remove(path);
}

BENCHMARK(long_line)->Name("transcript/long_line")->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
