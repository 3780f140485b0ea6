#pragma once
// The image references of a Markdown text as a renderer would see them:
// nothing inside fenced or indented code, raw HTML blocks or code spans
// counts. Pure and bounded: a fixed number of passes over the text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tidewharf {

struct MarkdownImage {
  // The bytes a rewrite replaces: only the destination for an inline
  // image, the whole image for one written with a reference.
  std::size_t begin = 0;
  std::size_t end = 0;
  // Where the destination text lies (for a reference, in its definition).
  std::size_t destination_begin = 0;
  std::size_t destination_end = 0;
  bool by_reference = false;
  std::string alternative_text;  // raw, references only
  std::string title;             // with its delimiters, references only
};

// In text order, never overlapping.
std::vector<MarkdownImage> find_markdown_images(std::string_view text);

// The label key: words split at white space, joined by single spaces,
// lower-cased.
std::string markdown_label_key(std::string_view label);

}  // namespace tidewharf
