/*
 * Checks the table of files built into the program against itself and against the functions that
 * read it. The first test walks the whole table, recomputing each digest and content type and
 * looking each path up again. The other two use fixed names: one tries exact and near-miss paths,
 * the other maps extensions to content types without touching the table.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "app/content_type.hpp"
#include "app/embedded_files.hpp"

namespace tidewharf::embedded_files_test {
namespace {

TEST(EmbeddedFiles, TableIsSortedAndEveryDigestMatchesItsBytes) {
  auto files = embedded_files();
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                             [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; }));
  for (const auto& file : files) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(file.bytes.data(), file.bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    EXPECT_EQ(digest, file.sha256) << file.path;
    EXPECT_EQ(file.content_type, content_type_for(file.path)) << file.path;
    auto found = get_embedded_file(file.path);
    ASSERT_TRUE(found) << file.path;
    // Comparing data pointers, not text, shows that the lookup returns this entry's own bytes and
    // not an equal copy.
    EXPECT_EQ(found->bytes.data(), file.bytes.data());
  }
}

TEST(EmbeddedFiles, LookupIsExact) {
  ASSERT_TRUE(get_embedded_file("index.html"));
  EXPECT_NE(get_embedded_file("index.html")->bytes.find("<title>Tidewharf</title>"), std::string_view::npos);
  // Any file under assets/ found with a backslash in place of its slash.
  auto files = embedded_files();
  auto asset = std::find_if(files.begin(), files.end(),
                            [](const EmbeddedFile& f) { return f.path.starts_with("assets/"); });
  ASSERT_NE(asset, files.end());
  std::string backslashed(asset->path);
  // Index 6 is the slash after the six letters of "assets".
  backslashed[6] = '\\';
  ASSERT_TRUE(get_embedded_file(backslashed));
  EXPECT_EQ(get_embedded_file(backslashed)->path, asset->path);

  // Near misses of real names: other case, an extra slash, a bare directory, one letter short.
  for (const char* missing : {"Index.html", "/index.html", "assets/", "assets", "", "./index.html",
                              "index.html/", "index.htm"}) {
    EXPECT_FALSE(get_embedded_file(missing)) << missing;
  }
}

TEST(ContentType, ChosenByExtension) {
  // The dot in "dir.js/file" belongs to a directory and the one in ".hidden" starts the name, so
  // neither gives an extension; "logo.SVG" shows that letter case is ignored.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/index-D6frDzfa.js", "text/javascript; charset=utf-8"},
      {"assets/index-Hnn85NNv.css", "text/css; charset=utf-8"},
      {"assets/KaTeX_AMS-Regular-BQhdFMY1.woff2", "font/woff2"},
      {"assets/ibm-plex-sans-latin-400-normal-CYLoc0-x.woff", "font/woff"},
      {"assets/KaTeX_Main-Bold-Cx986IdX.ttf", "font/ttf"},
      {"assets/logo.SVG", "image/svg+xml"},
      {"favicon.ico", "image/x-icon"},
      {"manifest.json", "application/json"},
      {"LICENSE", "application/octet-stream"},
      {".hidden", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace tidewharf::embedded_files_test
