#pragma once
// What Claude Code's own sandbox can do on this operating system: whether it
// enforces it at all, and which system locations ordinary commands must still
// be able to read once the sandbox denies reading everything else.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tidewharf::platform {

// False where Claude Code cannot enforce its sandbox (Windows).
bool claude_sandbox_enforced() noexcept;

// Top-level directory names that stay readable inside the sandbox, each
// granted as a read rule for everything below "/<name>". Empty on Windows.
std::span<const std::string_view> sandbox_readable_locations() noexcept;

// The operating system's temporary directory as UTF-8 text; nullopt when it
// cannot be found or has no text form.
std::optional<std::string> temporary_directory_text();

}  // namespace tidewharf::platform
