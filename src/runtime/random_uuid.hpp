#pragma once
// Random identifiers: UUID version 4 in the lower-case hyphenated form.

#include <string>

namespace tidewharf {

// 36 characters: 32 hexadecimal digits in groups of 8, 4, 4, 4 and 12.
std::string random_uuid();

}  // namespace tidewharf
