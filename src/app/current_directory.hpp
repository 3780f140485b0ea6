#pragma once
// The server's current working directory, as the browser's `get_cwd` asks
// for it: the new-session form starts from it.

#include <string>

#include "runtime/result.hpp"

namespace tidewharf {

// Fails with the operating system's reason when the directory cannot be
// read (it was removed, for one), or when its name is not valid Unicode and
// so cannot be sent as JSON text.
Result<std::string> current_directory();

}  // namespace tidewharf
