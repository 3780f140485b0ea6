/*
 * Builds real files, links and a named pipe in a temporary folder and checks which paths
 * read_text_file gives a text for and which it answers with nullopt. A table pairs each path with
 * its expected result, and the checks after it pass an explicit limit beside the built-in one. The
 * expected texts cover size, content and file kind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "agent_messages/read_text_file.hpp"
#include "runtime/limits.hpp"
#include "temp_folder.hpp"

namespace tidewharf::read_text_file_test {
namespace {

using testing_support::TempFolder;
namespace fs = std::filesystem;

TEST(ReadTextFile, ReadsOnlySmallTextFiles) {
  TempFolder folder;
  const fs::path work = folder.root() / "work";
  fs::create_directories(work);
  folder.write("work/plain.txt", "hello\n");
  folder.write("work/at_limit.txt", std::string(limit_bytes("file_text_bytes"), 'a'));
  folder.write("work/over_limit.txt", std::string(limit_bytes("file_text_bytes") + 1, 'a'));
  // The length 3 is given because a string built from the literal alone would stop at the NUL and
  // hold just "a".
  folder.write("work/nul.txt", std::string("a\0b", 3));
  // The literal is split so that the e is not read as one more hex digit of \xdf.
  folder.write("work/latin1.txt", "gr\xf6\xdf" "e\n");
  folder.write("outside.txt", "outside\n");
  fs::create_directories(work / "folder");
  // Nothing writes to this pipe, so a plain blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0600), 0);
  fs::create_symlink(work / "fifo", work / "link_to_fifo");
  fs::create_symlink(folder.root() / "outside.txt", work / "link_outside");
  fs::create_symlink(work / "gone", work / "dangling");
  // Sparse: 2 GiB long, no disk used; it must be refused by its size unread.
  {
    std::ofstream(work / "huge.bin").close();
    fs::resize_file(work / "huge.bin", std::uintmax_t{2} << 30);
  }

  struct Case {
    std::string name;
    fs::path path;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"plain", work / "plain.txt", "hello\n"},
      {"exactly_at_limit", work / "at_limit.txt", std::string(limit_bytes("file_text_bytes"), 'a')},
      {"one_byte_over_limit", work / "over_limit.txt", std::nullopt},
      {"nul_byte", work / "nul.txt", std::nullopt},
      {"invalid_utf8", work / "latin1.txt", std::nullopt},
      {"directory", work / "folder", std::nullopt},
      {"fifo_without_writer", work / "fifo", std::nullopt},
      {"link_to_fifo", work / "link_to_fifo", std::nullopt},
      {"device", "/dev/zero", std::nullopt},
      {"two_gigabytes", work / "huge.bin", std::nullopt},
      {"missing", work / "missing.txt", std::nullopt},
      {"dangling_link", work / "dangling", std::nullopt},
      // The caller's path is read as given, links followed, wherever it leads.
      {"dot_dot_out_of_the_folder", work / ".." / "outside.txt", "outside\n"},
      {"link_out_of_the_folder", work / "link_outside", "outside\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_text_file(c.path), c.text);
  }
  // A caller's smaller limit refuses a longer file; a larger one is the
  // file text limit still.
  EXPECT_EQ(read_text_file(work / "plain.txt", 6), "hello\n");
  // The file is 6 bytes long: the limit of 6 above admits it and 5 refuses it, so the limit is
  // inclusive.
  EXPECT_EQ(read_text_file(work / "plain.txt", 5), std::nullopt);
  EXPECT_EQ(read_text_file(work / "plain.txt", 0), std::nullopt);
  EXPECT_EQ(read_text_file(work / "over_limit.txt", limit_bytes("file_text_bytes") * 2), std::nullopt);
}

}  // namespace
}  // namespace tidewharf::read_text_file_test
