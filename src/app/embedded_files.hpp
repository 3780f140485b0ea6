#pragma once
// The browser client's built files, compiled into the program at build time
// (from web/dist, or from the placeholder page before the client is built).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tidewharf {

struct EmbeddedFile {
  std::string_view path;  // relative to the client's root, forward slashes
  std::string_view bytes;
  std::string_view content_type;
  std::array<std::uint8_t, 32> sha256;
};

// The whole table, sorted by path in byte order. Defined by the generated
// source.
std::span<const EmbeddedFile> embedded_files();

// Looks `path` up exactly (case-sensitive, whole path) after turning every
// backslash into a forward slash. No other normalisation is done.
std::optional<EmbeddedFile> get_embedded_file(std::string_view path);

}  // namespace tidewharf
