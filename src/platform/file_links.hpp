#pragma once
// The host's rules for links and absolute paths, as the saved-conversation
// stores need them.

#include <filesystem>
#include <string_view>

namespace tidewharf::platform {

// Whether a status read without following links describes a link: a
// symbolic link, or on Windows any name-surrogate reparse point (junctions
// included).
bool is_link(const std::filesystem::file_status& status) noexcept;

// Whether the text names an absolute path: on Windows a drive letter with a
// separator, or a UNC, device or verbatim prefix; elsewhere a leading slash.
bool is_absolute_path_text(std::string_view text) noexcept;

// Removes the link itself, never what it points to. Blocking.
std::error_code remove_link(const std::filesystem::path& link) noexcept;

}  // namespace tidewharf::platform
