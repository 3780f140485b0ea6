#include "platform/claude_sandbox_support.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "platform/path_text.hpp"

namespace tidewharf::platform {
namespace {

#if defined(_WIN32)
constexpr std::array<std::string_view, 0> kReadable{};
#elif defined(__APPLE__)
// The system, its libraries and tools, Homebrew (/opt), and the firmlinked
// /private behind /etc, /var and /tmp.
constexpr std::array<std::string_view, 10> kReadable{"System", "Library", "Applications", "usr", "bin",
                                                    "sbin",   "etc",     "opt",          "private", "var"};
#else
// What a shell, git, a compiler or an interpreter reads before it reaches the
// project: programs and shared libraries (/usr, /bin, /sbin, /lib*), the
// dynamic loader's cache, passwd, locale, TLS roots and resolver settings
// (/etc, and /run where resolv.conf usually points), add-on software (/opt,
// /nix, /snap), and the kernel's views of the process and its devices
// (/proc, /sys, /dev: /dev/null and /dev/urandom above all). Home folders and
// /var stay closed: they hold other projects, keys and mail.
constexpr std::array<std::string_view, 14> kReadable{"usr", "bin",  "sbin", "lib", "lib32", "lib64", "etc",
                                                     "run", "opt",  "nix",  "snap", "proc", "sys",   "dev"};
#endif

}  // namespace

bool claude_sandbox_enforced() noexcept {
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}

std::span<const std::string_view> sandbox_readable_locations() noexcept { return kReadable; }

std::optional<std::string> temporary_directory_text() {
  std::error_code error;
  auto directory = std::filesystem::temp_directory_path(error);
  if (error) return std::nullopt;
  return path_text(directory);
}

}  // namespace tidewharf::platform
