#pragma once
// git_blob_id: the id Git gives a blob with this content, so that a file read
// from disk can be matched with the "index" lines of a Git-style diff.

#include <string>
#include <string_view>

namespace tidewharf {

// 40 lower-case hexadecimal digits: SHA-1 of "blob <size>\0" + content.
std::string git_blob_id(std::string_view content);

}  // namespace tidewharf
