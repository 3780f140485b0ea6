// The search-path rules of both families of systems, as pure functions.

#include <gtest/gtest.h>

#include "platform/program_search.hpp"

namespace tidewharf::platform::program_search_test {
namespace {

using Strings = std::vector<std::string>;

// Empty entries are kept, because each one is a place to look in its own right: "/a::/b" gives
// three entries, and an empty value gives one empty entry, not none. In the Windows style double
// quotes are dropped and shield the semicolons between them, so "C:\Program Files;x";D:\y splits
// into two entries and not three. Quotes may also open in mid-entry, as C:\a"b"c shows by becoming
// C:\abc.
TEST(SplitSearchPath, EntriesOfBothStyles) {
  struct Case {
    SearchPathStyle style;
    std::string value;
    Strings entries;
  };
  const std::vector<Case> cases = {
      {SearchPathStyle::Posix, "/usr/bin:/bin", {"/usr/bin", "/bin"}},
      {SearchPathStyle::Posix, "/a::/b", {"/a", "", "/b"}},
      {SearchPathStyle::Posix, "", {""}},
      {SearchPathStyle::Posix, "/a:", {"/a", ""}},
      // A Windows separator and quote are ordinary characters on POSIX.
      {SearchPathStyle::Posix, "\"/x;y\"", {"\"/x;y\""}},
      {SearchPathStyle::Windows, R"(C:\a;;C:\b)", {R"(C:\a)", "", R"(C:\b)"}},
      {SearchPathStyle::Windows, "", {""}},
      {SearchPathStyle::Windows, R"("C:\Program Files;x";D:\y)", {R"(C:\Program Files;x)", R"(D:\y)"}},
      {SearchPathStyle::Windows, R"(C:\a"b"c;d)", {R"(C:\abc)", "d"}},
      // The colon of a drive letter does not separate.
      {SearchPathStyle::Windows, R"(C:\tools)", {R"(C:\tools)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(split_search_path(c.value, c.style), c.entries);
  }
}

// A bare name is joined to each entry in search order, an empty entry gives the name as it stands,
// and a trailing separator is not doubled. A name that carries a directory or a drive, such as
// bin\claude or C:claude, skips the search path. On Windows a name without an extension is tried
// as given and then with .exe before the next entry; claude.cmd has one, so it yields a single
// candidate per entry.
TEST(ProgramCandidates, OrderAndExecutableRetry) {
  struct Case {
    SearchPathStyle style;
    std::string program;
    std::string search_path;
    Strings candidates;
  };
  const std::vector<Case> cases = {
      {SearchPathStyle::Windows,
       "codex",
       R"(C:\a;;C:\b\)",
       {R"(C:\a\codex)", R"(C:\a\codex.exe)", "codex", "codex.exe", R"(C:\b\codex)", R"(C:\b\codex.exe)"}},
      {SearchPathStyle::Windows, R"(D:\tools\codex-dev)", R"(C:\a)", {R"(D:\tools\codex-dev)", R"(D:\tools\codex-dev.exe)"}},
      {SearchPathStyle::Windows, R"(bin\claude)", R"(C:\a)", {R"(bin\claude)", R"(bin\claude.exe)"}},
      {SearchPathStyle::Windows, "claude.cmd", R"(C:\a)", {R"(C:\a\claude.cmd)"}},
      {SearchPathStyle::Windows, "agy_acp_server.exe", R"(C:\a)", {R"(C:\a\agy_acp_server.exe)"}},
      {SearchPathStyle::Windows, "C:claude", R"(C:\a)", {"C:claude", "C:claude.exe"}},
      {SearchPathStyle::Windows, R"(.\claude)", R"(C:\a)", {R"(.\claude)", R"(.\claude.exe)"}},
      {SearchPathStyle::Posix, "codex", "/a::/b/", {"/a/codex", "codex", "/b/codex"}},
      {SearchPathStyle::Posix, "/opt/codex-dev", "/a", {"/opt/codex-dev"}},
      {SearchPathStyle::Posix, "bin/claude", "/a", {"bin/claude"}},
      {SearchPathStyle::Posix, "./claude", "/a", {"./claude"}},
      {SearchPathStyle::Posix, "claude", "", {"claude"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " in " + c.search_path);
    EXPECT_EQ(program_candidates(c.program, c.search_path, c.style), c.candidates);
  }
}

// Only the last path component counts, so the dot in C:\x.y\codex is ignored. A leading dot makes
// no extension, a trailing one does, and ".." has none although its second dot follows a
// character.
TEST(FileNameHasExtension, DotAfterTheFirstCharacter) {
  struct Case {
    std::string path;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"claude", false}, {"claude.exe", true},   {".claude", false},       {"..", false},
      {"a.", true},      {R"(C:\x.y\codex)", false}, {R"(C:\x\codex.cmd)", true}, {R"(dir\..)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_name_has_extension(c.path, SearchPathStyle::Windows), c.expected);
  }
  EXPECT_FALSE(file_name_has_extension("/x.y/codex", SearchPathStyle::Posix));
  EXPECT_TRUE(file_name_has_extension("x\\codex.cmd", SearchPathStyle::Posix));
}

}  // namespace
}  // namespace tidewharf::platform::program_search_test
