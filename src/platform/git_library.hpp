#pragma once
// libgit2, loaded from its shared library when the first diff needs it, not
// when the program starts: the library and all it depends on (TLS, SSH,
// GSS-API and Kerberos) would otherwise be mapped and bound before the
// server could listen, though only file changes ever use it.

#include <git2.h>

#include <string>

#include "runtime/result.hpp"

namespace tidewharf::platform {

// The functions of libgit2 that the program calls, found in the loaded
// library by name.
struct GitLibrary {
  decltype(&::git_diff_options_init) diff_options_init = nullptr;
  decltype(&::git_patch_from_buffers) patch_from_buffers = nullptr;
  decltype(&::git_patch_free) patch_free = nullptr;
  decltype(&::git_patch_num_hunks) patch_num_hunks = nullptr;
  decltype(&::git_patch_get_hunk) patch_get_hunk = nullptr;
  decltype(&::git_patch_get_line_in_hunk) patch_get_line_in_hunk = nullptr;
  decltype(&::git_error_last) error_last = nullptr;
};

// The file name of the libgit2 whose headers the program was built with.
std::string git_library_file();

// Loads the library from `file` (a name the system's loader searches for, or
// a path), finds the functions and initialises it. The library is never
// unloaded. Fails with "libgit2 could not be loaded." and the loader's text
// as the cause.
Result<GitLibrary> load_git_library(const std::string& file);

// The library of git_library_file(), loaded on the first call; every later
// call, from any thread, gives the first call's outcome.
const Result<GitLibrary>& git_library();

}  // namespace tidewharf::platform
