#pragma once
// Reading a UUID written by someone else: the plain 32 digits, the hyphenated
// 8-4-4-4-12 form, that form in braces, or its URN (`urn:uuid:` prefix),
// with hexadecimal digits in either case.

#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace tidewharf {

// The UUID in the lower-case hyphenated form of 36 characters, or an error
// whose sentence says what is wrong with the text.
Result<std::string> parse_uuid(std::string_view text);

}  // namespace tidewharf
