// Any text through the Markdown image scanner: the ranges it gives lie in
// the text, in order and apart; an inline image replaces exactly its
// destination and a reference image starts with its "![".

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent_messages/markdown_images.hpp"

using namespace tidewharf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto images = find_markdown_images(text);
  std::size_t previous_end = 0;
  for (const auto& image : images) {
    if (image.begin < previous_end || image.end < image.begin || image.end > size) std::abort();
    if (image.destination_end < image.destination_begin || image.destination_end > size) std::abort();
    if (image.by_reference) {
      if (text.substr(image.begin, 2) != "![") std::abort();
    } else if (image.begin != image.destination_begin || image.end != image.destination_end) {
      std::abort();
    }
    previous_end = image.end;
  }
  if (text.find("![") == std::string_view::npos && !images.empty()) std::abort();
  return 0;
}
