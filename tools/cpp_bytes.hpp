#pragma once
// Writes bytes as the body of a C++ unsigned char array, so that any content
// (binary fonts, long texts) can be compiled into the program.

#include <cstddef>
#include <ostream>
#include <string_view>

inline void write_cpp_bytes(std::ostream& out, std::string_view bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::size_t column = 0;
  for (unsigned char byte : bytes) {
    out << "0x" << kDigits[byte >> 4] << kDigits[byte & 15] << ',';
    if (++column == 24) {
      out << '\n';
      column = 0;
    }
  }
  // An empty array is not valid C++; a trailing zero keeps it valid and is
  // never counted in the length.
  out << "0x00";
}
