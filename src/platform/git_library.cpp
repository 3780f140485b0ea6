/*
 * Opens a shared library at run time through LoadLibraryA or dlopen, looks up libgit2 functions by
 * name and runs the library's initialiser before handing the table of pointers out. Callers go
 * through git_library(), which loads once and keeps the outcome. The two platform branches supply
 * the same three helpers, so the loading code below them is shared.
 */
#include "platform/git_library.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string_view>

namespace tidewharf::platform {
namespace {

constexpr std::string_view kNotLoaded = "libgit2 could not be loaded.";

#if defined(_WIN32)
using Handle = HMODULE;

Handle open_library(const std::string& file) { return ::LoadLibraryA(file.c_str()); }

// The name must match the exported symbol exactly. GetProcAddress gives null for an unknown name
// and leaves the reason in GetLastError, which loader_text reads.
void* find_symbol(Handle library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(library, name));
}

std::string loader_text() {
  // Read first, since later system calls may overwrite the thread's last error.
  const DWORD code = ::GetLastError();
  char* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // the argument, hence the address of the pointer cast to a plain char pointer. LocalFree
  // releases it below, after the copy. System messages usually end in a full stop and a line
  // break, which the loop trims.
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
  ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
  return out;
}
#else
using Handle = void*;

// RTLD_NOW binds every symbol here, so an unresolved dependency fails the load instead of a later
// call.
Handle open_library(const std::string& file) { return ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* find_symbol(Handle library, const char* name) { return ::dlsym(library, name); }

std::string loader_text() {
  // dlerror clears its message when read, so a second call for the same failure would give null.
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown loader error";
}
#endif

// The pointer's type comes from the libgit2 header through the caller's variable. Nothing checks
// it against the loaded library, so the name passed must be the one the pointer was declared from.
template <class Function>
bool find(Handle library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(find_symbol(library, name));
  return function != nullptr;
}

}  // namespace

std::string git_library_file() {
#if defined(_WIN32)
  return "git2.dll";
#else
  return std::string("libgit2.so.") + LIBGIT2_SOVERSION;
#endif
}

Result<GitLibrary> load_git_library(const std::string& file) {
  const Handle library = open_library(file);
  if (library == nullptr) return Error(std::string(kNotLoaded)).caused_by(loader_text());
  GitLibrary git;
  decltype(&::git_libgit2_init) initialise = nullptr;
  // The first missing name stops the chain, so the loader's text is about that name.
  if (!find(library, "git_libgit2_init", initialise) || !find(library, "git_diff_options_init", git.diff_options_init) ||
      !find(library, "git_patch_from_buffers", git.patch_from_buffers) ||
      !find(library, "git_patch_free", git.patch_free) || !find(library, "git_patch_num_hunks", git.patch_num_hunks) ||
      !find(library, "git_patch_get_hunk", git.patch_get_hunk) ||
      !find(library, "git_patch_get_line_in_hunk", git.patch_get_line_in_hunk) ||
      !find(library, "git_error_last", git.error_last)) {
    return Error(std::string(kNotLoaded)).caused_by(loader_text());
  }
  // Never shut down: the library stays usable until the process ends.
  if (initialise() < 0) return Error(std::string(kNotLoaded)).caused_by("git_libgit2_init failed");
  return git;
}

const Result<GitLibrary>& git_library() {
  // Concurrent first callers wait here until one load finishes. A failure is kept too and is not
  // tried again.
  static const Result<GitLibrary> library = load_git_library(git_library_file());
  return library;
}

}  // namespace tidewharf::platform
