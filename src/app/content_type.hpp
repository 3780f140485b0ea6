/*
 * Cuts the path to its last component, takes what follows that name's last dot and searches a
 * fixed table for it. The views returned refer to string literals, so they stay valid after the
 * path is gone.
 */
#pragma once
// The Content-Type of a served file, chosen by its extension. Header-only and
// free of dependencies: the build-time embedding tool uses it too.

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace tidewharf {

inline std::string_view content_type_for(std::string_view path) {
  // The count must match the rows: a larger one would leave empty pairs at the end, and "name.",
  // whose extension is empty, would match one and get an empty type.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {"css", "text/css; charset=utf-8"},
      {"gif", "image/gif"},
      {"htm", "text/html; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"otf", "font/otf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  }};
  // Without this cut, a dot in a directory would count: "v1.2/readme" would have the extension
  // "2/readme".
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  // A name whose only dot comes first, such as ".css", has no extension.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string_view extension = name.substr(dot + 1);
  // Extensions are matched without regard to letter case ("LOGO.SVG").
  auto lower_equal = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
             return lower(x) == lower(y);
           });
  };
  for (const auto& [known, type] : kTypes) {
    if (lower_equal(known, extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace tidewharf
