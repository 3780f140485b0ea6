// How long inlining the images of a long message takes: 100 KB of Markdown
// with 20 references to a small PNG of the working directory, each read and
// encoded (the whole of it a job of the blocking pool).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent_messages/message_images.hpp"
#include "runtime/limits.hpp"

namespace {

using namespace tidewharf;

void BM_images_embed_markdown(benchmark::State& state) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("tidewharf-bench-images-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "plot.png", std::ios::binary) << std::string(4096, '\x42');
  std::string text;
  const std::string paragraph(5000 - 40, 'w');
  for (int i = 0; i < 20; ++i) text += paragraph + "\n\n![plot " + std::to_string(i) + "](plot.png)\n\n";
  std::size_t length = 0;
  for (auto _ : state) {
    auto embedded = embed_markdown_images(text, folder, program_limit("markdown_images_thread_bytes"));
    length = embedded.text ? embedded.text->size() : 0;
    benchmark::DoNotOptimize(length);
  }
  if (length <= text.size()) state.SkipWithError("The images were not inlined.");
  state.counters["text_bytes"] = static_cast<double>(text.size());
  std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_images_embed_markdown)->Name("images/embed_markdown")->Unit(benchmark::kMillisecond);
