#pragma once
// Random identifiers: UUID version 4 in the lower-case hyphenated form.

#include <array>
#include <string>

namespace tidewharf {

// The 16 bytes of a fresh version-4 UUID, from the system's random source.
std::array<unsigned char, 16> random_uuid_bytes();

// 36 characters: 32 hexadecimal digits in groups of 8, 4, 4, 4 and 12.
std::string random_uuid();

}  // namespace tidewharf
