// libgit2 loaded on first use: the system's library is found, and a library
// that is missing or is not libgit2 fails with one sentence and the loader's
// reason.

#include <gtest/gtest.h>

#include "platform/git_library.hpp"

namespace tidewharf::platform::git_library_test {
namespace {

TEST(GitLibrary, SystemLibraryLoadsOnceWithEveryFunction) {
  const auto& first = git_library();
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_EQ(&first, &git_library());
  const GitLibrary& git = *first;
  for (const void* function :
       {reinterpret_cast<const void*>(git.diff_options_init), reinterpret_cast<const void*>(git.patch_from_buffers),
        reinterpret_cast<const void*>(git.patch_free), reinterpret_cast<const void*>(git.patch_num_hunks),
        reinterpret_cast<const void*>(git.patch_get_hunk), reinterpret_cast<const void*>(git.patch_get_line_in_hunk),
        reinterpret_cast<const void*>(git.error_last)}) {
    EXPECT_NE(function, nullptr);
  }
}

#if !defined(_WIN32)
TEST(GitLibrary, MissingOrForeignLibraryFailsWithTheLoadersReason) {
  struct Case {
    std::string file;
    std::string reason;  // a part of the loader's text
  };
  const std::vector<Case> cases = {
      {"libgit2-absent.so.0", "libgit2-absent.so.0"},
      {"/nonexistent/libgit2.so.1.5", "/nonexistent/libgit2.so.1.5"},
      // A library that loads but holds none of libgit2's functions.
      {"libc.so.6", "git_libgit2_init"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto loaded = load_git_library(c.file);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message(), "libgit2 could not be loaded.");
    ASSERT_NE(loaded.error().cause(), nullptr);
    EXPECT_NE(loaded.error().cause()->message().find(c.reason), std::string::npos) << loaded.error().display();
  }
}
#endif

}  // namespace
}  // namespace tidewharf::platform::git_library_test
