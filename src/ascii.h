#ifndef QLANE_ASCII_H_
#define QLANE_ASCII_H_

#include <string>
#include <string_view>

// The text with the ASCII capitals A to Z lowered; every other byte, UTF-8
// sequences included, stays as it is.
inline std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

#endif  // QLANE_ASCII_H_
